// "jobs.archive.json" is read from disk, where anything may have been left:
// any text must be read cleanly or refused, and an archive that was read
// must be written back with every entry as it was decoded (member names of
// any form, identities that are not their member names) plus the one added.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/model/media_archive.h"
#include "core/util/json_fields.h"

namespace {

namespace fs = std::filesystem;

const fs::path& archiveFile() {
    static const fs::path file = [] {
        char folder[] = "/tmp/tavro-archive-fuzz-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        return fs::path(folder) / "jobs.archive.json";
    }();
    return file;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

tavro::CaptureJob addedJob() {
    tavro::CaptureJob job;
    job.jobId = "fuzz";
    job.kind = tavro::MediaKind::progressive;
    job.pageUrl = "https://www.youtube.com/watch?v=fuzzed";
    job.source.url = "https://cdn.example/v.mp4";
    return job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(archiveFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // What the archive must hold afterwards: each entry as it decodes.
    Json expected = Json::object();
    bool readable = true;
    try {
        const Json document = parseJson(text);
        if (!document.is_object()) {
            readable = false;
        } else {
            for (auto it = document.begin(); it != document.end(); ++it)
                expected[it.key()] = Json(it.value().get<MediaArchive::Entry>());
        }
    } catch (const JsonDecodeError&) {
        readable = false;
    }

    const MediaArchive archive{archiveFile(), std::make_shared<MediaArchiveCache>()};
    const CaptureJob job = addedJob();
    try {
        (void)archive.entry(job);
        archive.rememberVerifiedRows({{job, "/library/fuzzed.mp4"}});
    } catch (const std::exception&) {
        // Refused: the file must be left as it was.
        if (readable || contents(archiveFile()) != text) std::abort();
        return 0;
    }
    if (!readable) std::abort();
    const std::string identity = archiveIdentity(job);
    if (expected.contains(identity)) {
        // Nothing added, so nothing written.
        if (contents(archiveFile()) != text) std::abort();
        return 0;
    }
    expected[identity] = Json(MediaArchive::Entry{identity, {}, "/library/fuzzed.mp4"});
    if (parseJson(contents(archiveFile())) != expected) std::abort();
    return 0;
}
