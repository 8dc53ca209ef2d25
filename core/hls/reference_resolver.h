#pragma once
// Makes the references of one playlist or manifest absolute, by the system's
// one rule (HlsParser::resolve), and gives each result as the text
// Url::toString writes. A large playlist names up to 100,000 files next to
// each other; those plain relative names (no scheme, no leading "/", no dot
// segments, no fragment, printable ASCII) are joined to the base's folder
// directly, which gives exactly the text the full rule would. Everything
// else takes the full rule. The results are made in the resolver's arena, so
// a playlist's URLs take a few allocations between them.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/shared_text.h"
#include "core/util/url.h"

namespace tavro {

class ReferenceResolver {
public:
    // `base` is the URL the playlist or manifest was fetched from.
    explicit ReferenceResolver(Url base);

    // Throws EngineError badManifest "unsupported URL scheme" as
    // HlsParser::resolve does.
    SharedText resolve(std::string_view reference);

    const Url& base() const { return base_; }

private:
    Url base_;
    SharedTextArena arena_;
    // The base's folder with its authority ("https://host/a/b/"), when plain
    // names may be joined to it.
    std::optional<std::string> folder_;
    // The last reference the full rule resolved and its result: byte-range
    // playlists name one file over and over.
    std::string lastReference_;
    std::optional<SharedText> lastResult_;
};

}  // namespace tavro
