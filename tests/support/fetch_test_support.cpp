#include "tests/support/fetch_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavro::testing {

FetchTempDir::FetchTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-fetch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

FetchTempDir::~FetchTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> FetchTempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string fetchPatternBody(std::int64_t size, unsigned seed) {
    std::string body(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = 2166136261u ^ seed;
    for (auto& c : body) {
        state = state * 16777619u + 0x9E3779B9u;
        c = static_cast<char>(state >> 24);
    }
    return body;
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

HTTPResponse FunctionHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    return handler_(request, token);
}

std::vector<HTTPRequest> FunctionHTTPClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

HTTPResponse fetchPartialAnswer(const std::string& resource, std::int64_t offset, std::int64_t length,
                                HTTPHeaders headers, bool starTotal) {
    const auto size = static_cast<std::int64_t>(resource.size());
    const std::int64_t end = length > 0 ? std::min(size, offset + length) : size;
    HTTPResponse response;
    response.status = 206;
    response.data = resource.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
    response.contentLength = static_cast<std::int64_t>(response.data.size());
    headers["Content-Range"] = "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) + "/" +
                               (starTotal ? std::string("*") : std::to_string(size));
    response.headers = std::move(headers);
    return response;
}

}  // namespace tavro::testing
