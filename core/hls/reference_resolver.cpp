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
// no dot segment in its path. One pass, since a plan asks it of every piece.
bool isPlainName(std::string_view reference) {
    if (reference.empty() || reference.front() == '/' || reference.front() == '?') return false;
    for (const char ch : reference) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == ':' || c == '#') return false;
    }
    const std::string_view path = reference.substr(0, reference.find('?'));
    // A dot segment starts with a "." at the start of the path or after a "/".
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
        if (dot != 0 && path[dot - 1] != '/') continue;
        std::size_t end = dot + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || path[end] == '/') return false;
    }
    return true;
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
    if (folder_ && isPlainName(reference)) return arena_.make(*folder_, reference);
    if (lastResult_ && reference == lastReference_) return *lastResult_;
    SharedText result = arena_.make(HlsParser::resolve(reference, base_).toString());
    lastReference_ = std::string(reference);
    lastResult_ = result;
    return result;
}

}  // namespace tavro
