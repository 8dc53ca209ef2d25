/*
 * Generates an nginx configuration, starts the server on free ports, and reads nginx's own logs
 * back to tell a test what was requested. The constructor settles folders and certificates once,
 * then gives startOnFreePorts a lambda that turns port numbers into a configuration and a command
 * line. Requests are logged to three files in different formats, and the log queries reread their
 * file from the beginning on each call. With the access log off, nginx writes none of the three.
 */
#include "tests/support/nginx_server.h"

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/support/tool_run.h"

namespace tavro::testkit {

namespace {

constexpr const char* mediaTypeBlock =
    "  types {\n"
    "    text/html html;\n"
    "    application/vnd.apple.mpegurl m3u8;\n"
    "    video/mp2t ts;\n"
    "    application/dash+xml mpd;\n"
    "    video/mp4 mp4 m4s;\n"
    "    audio/mp4 m4a;\n"
    "    text/vtt vtt;\n"
    "  }\n";

// The search resumes after the inserted value, so a value that contained the name would not be
// expanded again and the loop still ends. With port 8080, "a {{port}} b {{port}}" becomes "a 8080
// b 8080".
void substitute(std::string& text, const std::string& name, const std::string& value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
}

}  // namespace

// Leaves the key, request and extension files in the folder beside the three results, so the
// folder should be a throw-away one that already exists.
TestCertificates TestCertificates::generate(const std::filesystem::path& folder) {
    TestCertificates result{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const auto caKey = folder / "ca.key";
    const auto csr = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    // Clients match the address they connect to against subjectAltName, so a new listening address
    // for TLS tests has to be added here as well.
    writeFile(extensions,
              "basicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n");
    // The order matters: the first command makes the self-signed authority, the second a server
    // key and signing request, and the third signs that request with the authority's key. -nodes
    // leaves the keys unencrypted, so nothing stops to ask for a passphrase.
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
        const ToolResult run = runTool(command);
        if (run.exitStatus != 0) throw std::runtime_error("openssl failed: " + run.err);
    }
    return result;
}

NginxServer::NginxServer(NginxOptions options) {
    const auto state = folder_.path();
    // A folder given by the caller is served in place; otherwise the content lives in "www" inside
    // the server's temporary folder.
    documentRoot_ = options.root.empty() ? state / "www" : options.root;
    std::filesystem::create_directories(documentRoot_);
    std::filesystem::create_directories(state / "temp");
    if (options.tls) certificates_ = TestCertificates::generate(state);
    const auto errorLog = state / "error.log";
    const auto configFile = state / "nginx.conf";

    // Holds everything that depends on the ports, so it can run again with other numbers and
    // simply overwrite the configuration. It captures locals by reference and must not be called
    // after the constructor returns.
    const auto prepare = [&](const std::vector<int>& ports) {
        const std::string port = std::to_string(ports[0]);
        // Without TLS a single port is supplied and ports[1] does not exist; "0" then fills any
        // {{tlsPort}} in the extra directives.
        const std::string tlsPort = options.tls ? std::to_string(ports[1]) : "0";
        std::string listens;
        for (const auto& address : options.addresses) {
            listens += "    listen " + address + ":" + port + ";\n";
            if (options.tls) listens += "    listen " + address + ":" + tlsPort + " ssl http2;\n";
        }
        const std::string temp = (state / "temp").string();
        // "daemon off" and "master_process off" keep nginx in the one process that was started, so
        // stopping that process stops the server. The headers format is separated by tabs because
        // a User-Agent usually contains spaces. The field order in each format must match the
        // method that parses it.
        std::string config =
            "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid " + (state / "nginx.pid").string() + ";\n"
            "error_log " + errorLog.string() + " info;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "  log_format tavro '$connection $connection_requests $request_method $request_uri $status';\n"
            "  log_format tavro_timing '$msec $request_time $body_bytes_sent $request_uri';\n"
            "  log_format tavro_headers '$connection\t$request_method\t$request_uri\t$status\t$body_bytes_sent\t"
            "$http_range\t$http_if_range\t$http_user_agent';\n" +
            (options.accessLog ? "  access_log " + (state / "access.log").string() + " tavro;\n"
                                 "  access_log " + (state / "served.log").string() + " tavro_timing;\n"
                                 "  access_log " + (state / "headers.log").string() + " tavro_headers;\n"
                               : std::string("  access_log off;\n")) +
            "  client_body_temp_path " + temp + "/body;\n"
            "  proxy_temp_path " + temp + "/proxy;\n"
            "  fastcgi_temp_path " + temp + "/fastcgi;\n"
            "  uwsgi_temp_path " + temp + "/uwsgi;\n"
            "  scgi_temp_path " + temp + "/scgi;\n"
            "  sendfile " + (options.sendfile ? "on" : "off") + ";\n"
            "  keepalive_requests 100000;\n"
            "  keepalive_timeout 60s;\n" +
            (options.mediaTypes ? mediaTypeBlock : "") +
            "  default_type application/octet-stream;\n"
            "  server {\n" + listens;
        if (certificates_) {
            config += "    ssl_certificate " + certificates_->serverCertificate.string() + ";\n";
            config += "    ssl_certificate_key " + certificates_->serverKey.string() + ";\n";
        }
        // Works on a copy, so the placeholders in options survive for another call with different
        // ports.
        std::string serverConfig = options.serverConfig;
        substitute(serverConfig, "{{port}}", port);
        substitute(serverConfig, "{{tlsPort}}", tlsPort);
        config += "    root " + documentRoot_.string() + ";\n" + serverConfig + "  }\n}\n";
        writeFile(configFile, config);
        // -e: errors before the configuration is read go to the same log.
        return std::vector<std::string>{"/usr/sbin/nginx", "-p", state.string() + "/", "-e", errorLog.string(),
                                        "-c", configFile.string()};
    };
    // Asks for two ports with TLS and one without. Index 0 is the plain port and index 1 the TLS
    // port, as prepare reads them.
    StartedServer started = startOnFreePorts(
        {options.tls ? 2 : 1, options.addresses, prepare, state / "nginx.out", {errorLog}});
    process_ = std::move(started.process);
    port_ = started.ports[0];
    if (options.tls) tlsPort_ = started.ports[1];
}

// Stops nginx while folder_ still exists, since the running server has its logs and temporary
// files there.
NginxServer::~NginxServer() { process_.stop(); }

std::string NginxServer::url(const std::string& path, const std::string& address) const {
    return "http://" + address + ":" + std::to_string(port_) + path;
}

// Without TLS the port in the result is 0, so the address is usable only when options.tls was set.
std::string NginxServer::tlsURL(const std::string& path, const std::string& address) const {
    return "https://" + address + ":" + std::to_string(tlsPort_.value_or(0)) + path;
}

std::string NginxServer::accessLog() const { return readFile(folder_.path() / "access.log"); }

std::vector<ServedRequest> NginxServer::servedRequests() const {
    std::vector<ServedRequest> served;
    std::istringstream lines(readFile(folder_.path() / "served.log"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double ended = 0;
        double took = 0;
        ServedRequest request;
        if (fields >> ended >> took >> request.bodyBytes >> request.uri) {
            // nginx logs the time at which the request ended and how long it took, so the start is
            // derived. A line "100.500 0.200 64 /a" gives started 100.3, ended 100.5, 64 body
            // bytes and "/a".
            request.started = ended - took;
            request.ended = ended;
            served.push_back(std::move(request));
        }
    }
    return served;
}

std::vector<LoggedRequest> NginxServer::loggedRequests() const {
    std::vector<LoggedRequest> logged;
    std::istringstream lines(readFile(folder_.path() / "headers.log"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits by hand so that empty fields are kept. Seven tabs give seven fields here, and the
        // text after the last tab becomes the eighth below.
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        // Checked before the conversions, which index up to field 7 and would throw on text that
        // is not a number.
        if (fields.size() != 8) continue;
        const auto present = [](const std::string& value) {
            // nginx logs "-" for a header that was not sent, which becomes an absent value.
            return value == "-" ? std::nullopt : std::optional<std::string>(value);
        };
        logged.push_back(LoggedRequest{std::stol(fields[0]), fields[1], fields[2], std::stoi(fields[3]),
                                       std::stoll(fields[4]), present(fields[5]), present(fields[6]),
                                       present(fields[7])});
    }
    return logged;
}

// Returning does not mean the text was found: after the limit the log comes back as it is, so the
// caller has to check it. The log is read once before any waiting, even with a limit of zero.
std::string NginxServer::accessLogHolding(std::string_view text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string log = accessLog();
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = accessLog();
    }
    return log;
}

}  // namespace tavro::testkit
