#pragma once
// What the request server's tests share: a connection whose input lines the
// test gives and whose replies it records, and the request lines the tests
// send.

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/ipc_connection.h"

namespace tavro::testkit {

// Lines in from the test, replies out to a list. `allowDesktop` absent
// leaves the interface's own answer (a connection type that does not say).
class ScriptedIPCConnection : public IPCConnection {
public:
    explicit ScriptedIPCConnection(std::vector<std::string> lines) : lines_(lines.begin(), lines.end()) {}

    std::optional<std::string> readLine() override {
        ++reads;
        if (lines_.empty()) {
            if (failAtEnd) throw std::runtime_error("read failed");
            return std::nullopt;
        }
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    void writeLine(std::string_view bytes) override {
        const std::size_t index = attempts++;
        if (failingWrites.contains(index)) throw std::runtime_error("write failed");
        if (bytes.empty() || bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1)
            throw std::logic_error("a reply is one line ended by one line feed");
        written.emplace_back(bytes.substr(0, bytes.size() - 1));
    }

    std::vector<nlohmann::json> replies() const {
        std::vector<nlohmann::json> parsed;
        for (const auto& line : written) parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }
    std::size_t unread() const { return lines_.size(); }

    std::vector<std::string> written;
    std::set<std::size_t> failingWrites;  // indexes of write attempts that fail
    std::size_t attempts = 0;
    std::size_t reads = 0;
    bool failAtEnd = false;

private:
    std::deque<std::string> lines_;
};

// The application's socket connection's answer: no desktop workspace.
class BrowserIPCConnection final : public ScriptedIPCConnection {
public:
    using ScriptedIPCConnection::ScriptedIPCConnection;
    bool allowDesktopWorkspace() const override { return false; }
};

inline std::string helloLine(const std::string& extra = "") {
    return R"({"type":"hello","clientName":"test")" + extra + "}";
}

// A download of a progressive file at `url` (a version-2 request when
// `requestId` is given); `extra` goes inside the message, `captureExtra`
// inside its job fields.
inline std::string downloadLine(const std::string& jobId, const std::string& url,
                                const std::optional<std::string>& requestId = std::nullopt,
                                const std::string& captureExtra = "", const std::string& type = "download",
                                const std::string& kind = "progressive") {
    std::string line = R"({"type":")" + type + "\"";
    if (requestId) line += R"(,"protocolVersion":2,"requestId":")" + *requestId + "\"";
    line += R"(,"version":1,"jobId":")" + jobId + R"(","kind":")" + kind +
            R"(","pageUrl":"","pageTitle":"Clip","source":{"url":")" + url +
            R"(","referrer":"","userAgent":"","cookie":"","extraHeaders":{}})" + captureExtra + "}";
    return line;
}

}  // namespace tavro::testkit
