// Page titles and job ids come from web pages, browsers and the local
// protocol and end up in file and folder names. Whatever they hold, the name
// stays one component of the folder, is never hidden, never "." or "..",
// is valid UTF-8 and fits in 255 bytes. An extension taken from a URL or a
// tool's file name is the fallback or 1 to 10 ASCII letters and digits that
// end the name after a dot.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine/output_naming.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace {

bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string stem = sanitizedTitle(text);
    if (!isPlainComponent(stem) || stem.front() == '.' || stem.size() > OutputNames::maxStemBytes) std::abort();
    if (!text::isValidUtf8(stem)) std::abort();

    const std::string safeId = sanitizedJobId(text);
    if (!isPlainComponent(safeId) || safeId.find("..") != std::string::npos) std::abort();
    if (safeId.size() > SafeJobIds::maxBytes || !text::isValidUtf8(safeId)) std::abort();
    if (!isUuidText(safeId) && safeId != text::trimmed(text)) std::abort();

    // A folder that does not exist: every first candidate is free.
    const auto path = uniqueOutputURL("/nonexistent-tavro-fuzz", text, std::int64_t{2160}, "mp4", text);
    const std::string name = path.filename().string();
    if (path.parent_path() != "/nonexistent-tavro-fuzz") std::abort();
    if (!isPlainComponent(name) || name.front() == '.' || name.size() > OutputNames::maxNameBytes) std::abort();

    const auto checkExtension = [](std::string_view from, const std::string& extension) {
        if (extension == "bin") return;
        if (extension.empty() || extension.size() > FileExtensions::maxCharacters) std::abort();
        for (const char c : extension) {
            const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alphanumeric) std::abort();
        }
        if (from.size() < extension.size() + 2 || !from.ends_with("." + extension)) std::abort();
    };
    checkExtension(text, safeExtension(text, "bin"));
    if (const auto url = Url::parse(text)) checkExtension(url->lastPathSegment(), safeExtension(*url, "bin"));
    return 0;
}
