#pragma once
// The one request record of the system: everything needed to download one
// link. It has one JSON form, the same on the wire and in the job file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/model/download_destination.h"
#include "core/model/media_kind.h"
#include "core/model/media_output.h"
#include "core/model/selection.h"
#include "core/model/source.h"
#include "core/model/speed_preset.h"

namespace tavro {

struct Url;

namespace PastedLinkLimits {
// The longest link a pasted text may be, before and after parsing.
inline constexpr std::size_t maxLinkBytes = 8192;
// The longest title taken from a pasted link: the protocol's page-title
// limit, so a pasted job passes the same checks as one from a browser.
inline constexpr std::size_t maxTitleBytes = 4096;
}  // namespace PastedLinkLimits

struct CaptureJob {
    std::int64_t version = 1;  // the only version the system writes
    std::string jobId;
    MediaKind kind = MediaKind::progressive;
    std::string pageUrl;    // may be empty
    std::string pageTitle;  // may be empty
    Source source;
    std::optional<Selection> selection;  // absent: the download preferences choose
    std::optional<SpeedPreset> speedPreset;
    std::optional<std::int64_t> maxBytesPerSecond;
    std::optional<std::int64_t> expectedBytes;
    std::optional<std::string> suggestedFilename;
    std::optional<std::int64_t> fileConnections;
    std::optional<MediaOutput> output;
    std::optional<bool> forceDownload;  // a present false differs from absent
    std::optional<DownloadDestination> destination;
    std::optional<std::string> queueId;
    std::optional<std::string> categoryId;

    // The job a pasted link makes: one absolute http or https link without
    // user name, password or fragment (at most 8192 bytes, white space and
    // line ends at either end ignored) gives a job with a new job id, the
    // guessed kind, the link as page and source, the last path component
    // without its extension (else the host) as title and the best quality;
    // any other text gives none. The title is the component percent-decoded
    // and then made displayable: invalid UTF-8 becomes U+FFFD, control and
    // format characters are dropped and it is cut to maxTitleBytes.
    static std::optional<CaptureJob> fromPastedURL(std::string_view text);
    // The title a pasted link gives its job, as above; also the name of a
    // file whose job came without a title.
    static std::string titleFromLink(const Url& url);

    // A copy safe to store or show: the page URL and the source lose their
    // credentials; every other field is kept.
    CaptureJob redacted() const;

    bool operator==(const CaptureJob&) const = default;
};

void to_json(nlohmann::json& j, const CaptureJob& job);
void from_json(const nlohmann::json& j, CaptureJob& job);

}  // namespace tavro
