// Library keys are made from links that pages, browsers and users hand in:
// any text must give a key, a site group and an archive identity without
// failing, and only keys of the known services may count as one video.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/model/library_grouping.h"
#include "core/model/library_key.h"
#include "core/model/media_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string key = Completeness::libraryKey(text);
    if (Completeness::isUniqueVideoKey(key) && !key.starts_with("youtube:") && !key.starts_with("x:") &&
        !key.starts_with("instagram:") && !key.starts_with("tiktok:"))
        std::abort();
    (void)Completeness::isUniqueVideoKey(text);

    auto row = JobSummary::make("fuzz", text, JobSummary::State::done);
    row.pageURL = text;
    row.sourceURL = key;
    (void)Completeness::siteGroup(row);
    (void)Completeness::matchesActiveDownload(row, text, key);

    CaptureJob job;
    job.pageUrl = text;
    job.source.url = key;
    if (archiveIdentity(job).size() != 64) std::abort();
    return 0;
}
