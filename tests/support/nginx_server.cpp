#include "tests/support/nginx_server.h"

#include <sys/wait.h>

#include <stdexcept>

namespace tavro::testing {
namespace {


}  // namespace

TestCertificates TestCertificates::generate(const std::filesystem::path& folder) {
    TestCertificates result{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto caKey = folder / "ca.key";
    const auto csr = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    writeFile(extensions,
              "basicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n");
    const auto log = folder / "openssl.log";
    const std::vector<std::vector<std::string>> commands{
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tavro-Test-CA",
         "-keyout", caKey.string(), "-out", result.caCertificate.string()},
        {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
         result.serverKey.string(), "-out", csr.string()},
        {"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", result.caCertificate.string(), "-CAkey",
         caKey.string(), "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out",
         result.serverCertificate.string()},
    };
    for (const auto& command : commands) {
        if (runToCompletion(command, log) != 0) throw std::runtime_error("openssl failed: " + readFile(log));
    }
    return result;
}

NginxServer::NginxServer(NginxOptions options) {
    const auto root = folder_.path();
    documentRoot_ = root / "www";
    std::filesystem::create_directories(documentRoot_);
    std::filesystem::create_directories(root / "temp");
    port_ = freeLoopbackPort();
    if (options.tls) {
        certificates_ = TestCertificates::generate(root);
        tlsPort_ = freeLoopbackPort();
    }
    std::string listens;
    for (const auto& address : options.addresses) {
        listens += "    listen " + address + ":" + std::to_string(port_) + ";\n";
        if (tlsPort_) listens += "    listen " + address + ":" + std::to_string(*tlsPort_) + " ssl http2;\n";
    }
    const std::string temp = (root / "temp").string();
    std::string config =
        "daemon off;\n"
        "master_process off;\n"
        "worker_processes 1;\n"
        "pid " + (root / "nginx.pid").string() + ";\n"
        "error_log " + (root / "error.log").string() + " info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log " + (root / "access.log").string() + " tavro;\n"
        "  client_body_temp_path " + temp + "/body;\n"
        "  proxy_temp_path " + temp + "/proxy;\n"
        "  fastcgi_temp_path " + temp + "/fastcgi;\n"
        "  uwsgi_temp_path " + temp + "/uwsgi;\n"
        "  scgi_temp_path " + temp + "/scgi;\n"
        "  keepalive_requests 10000;\n"
        "  keepalive_timeout 60s;\n"
        "  default_type application/octet-stream;\n"
        "  server {\n" + listens;
    if (certificates_) {
        config += "    ssl_certificate " + certificates_->serverCertificate.string() + ";\n";
        config += "    ssl_certificate_key " + certificates_->serverKey.string() + ";\n";
    }
    std::string serverConfig = options.serverConfig;
    const auto substitute = [&](const std::string& name, const std::string& value) {
        for (auto at = serverConfig.find(name); at != std::string::npos; at = serverConfig.find(name, at)) {
            serverConfig.replace(at, name.size(), value);
        }
    };
    substitute("{{port}}", std::to_string(port_));
    substitute("{{tlsPort}}", std::to_string(tlsPort_.value_or(0)));
    config += "    root " + documentRoot_.string() + ";\n" + serverConfig + "  }\n}\n";
    // The log format goes before its use.
    config.replace(config.find("http {\n") + 7, 0,
                   "  log_format tavro '$connection $connection_requests $request_method $request_uri $status';\n");
    writeFile(root / "nginx.conf", config);
    process_ = ServerProcess({"/usr/sbin/nginx", "-p", root.string(), "-c", (root / "nginx.conf").string()},
                             root / "nginx.out");
    for (const auto& address : options.addresses) {
        if (!waitForListener(address, port_) || (tlsPort_ && !waitForListener(address, *tlsPort_))) {
            throw std::runtime_error("nginx did not start: " + readFile(root / "error.log") +
                                     readFile(root / "nginx.out"));
        }
    }
}

NginxServer::~NginxServer() { process_.stop(); }

std::string NginxServer::url(const std::string& path, const std::string& address) const {
    return "http://" + address + ":" + std::to_string(port_) + path;
}

std::string NginxServer::tlsURL(const std::string& path, const std::string& address) const {
    return "https://" + address + ":" + std::to_string(tlsPort_.value_or(0)) + path;
}

std::string NginxServer::accessLog() const { return readFile(folder_.path() / "access.log"); }

}  // namespace tavro::testing
