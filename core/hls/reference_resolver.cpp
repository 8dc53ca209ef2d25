#include "core/hls/reference_resolver.h"

#include <algorithm>
#include <utility>

#include "core/hls/hls_parser.h"

namespace tavro {
namespace {

// True when some "/"-separated segment of `path` is "." or "..", which
// resolution would remove.
bool hasDotSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

// A relative-path reference that resolves to the base's folder followed by
// the reference itself: printable ASCII only (nothing to escape or clean),
// no ":" (no scheme, and not the "http:g" form), no "#", not starting with
// "/" (an absolute path or an authority) or "?" (the base's own path), and
// no dot segment in its path.
bool isPlainName(std::string_view reference) {
    if (reference.empty() || reference.front() == '/' || reference.front() == '?') return false;
    const bool printable = std::all_of(reference.begin(), reference.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F && c != ':' && c != '#';
    });
    if (!printable) return false;
    return !hasDotSegment(reference.substr(0, reference.find('?')));
}

// The text every plain name is appended to, or none when the base does not
// allow the shortcut: an http or https URL with a host whose path is empty
// or begins with "/" and whose folder holds no dot segment.
std::optional<std::string> folderOf(const Url& base) {
    const std::string scheme = base.lowercasedScheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (!base.host || base.host->empty()) return std::nullopt;
    if (!base.path.empty() && base.path.front() != '/') return std::nullopt;
    Url folder = base;
    folder.path = base.path.empty() ? "/" : base.path.substr(0, base.path.rfind('/') + 1);
    if (hasDotSegment(folder.path)) return std::nullopt;
    folder.query.reset();
    folder.fragment.reset();
    return folder.toString();
}

}  // namespace

ReferenceResolver::ReferenceResolver(Url base) : base_(std::move(base)), folder_(folderOf(base_)) {}

SharedText ReferenceResolver::resolve(std::string_view reference) {
    if (folder_ && isPlainName(reference)) return SharedText(*folder_, reference);
    if (lastResult_ && reference == lastReference_) return *lastResult_;
    SharedText result = HlsParser::resolve(reference, base_).toString();
    lastReference_ = std::string(reference);
    lastResult_ = result;
    return result;
}

}  // namespace tavro
