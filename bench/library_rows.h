#pragma once
// A library as a long-time user has it: finished downloads from a dozen
// sites (the four video services and other hosts, a few plain files), each
// row with the capture it was made from (page and media links, referrer,
// user agent, cookie and an extra header), its file, its check, its size,
// duration and, for a video, its thumbnail, a category on some, and the
// message of a finished row. Written as the queue's job file the application
// restores.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model/job_summary.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/jobs_file.h"

namespace tavro::bench {

inline std::vector<JobSummary> libraryRows(int count, const std::filesystem::path& media) {
    static const std::vector<std::string> sites = {
        "https://www.youtube.com/watch?v=", "https://www.instagram.com/reel/", "https://vimeo.com/",
        "https://news.example.org/video/",  "https://talks.example.com/watch/", "https://www.tiktok.com/@maker/video/",
        "https://lectures.example.edu/",    "https://cdn.example.net/files/",  "https://podcasts.example.fm/episode/",
        "https://x.com/someone/status/",    "https://archive.example.org/details/", "https://shows.example.tv/clip/"};
    std::vector<JobSummary> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08X-1D2E-4F5A-8B6C-%012X", 0x5A000000u + static_cast<unsigned>(i),
                      static_cast<unsigned>(i) * 2654435761u);
        const std::string& site = sites[static_cast<std::size_t>(i) % sites.size()];
        const bool file = i % 23 == 0;
        CaptureJob capture;
        capture.jobId = id;
        capture.kind = file ? MediaKind::file : MediaKind::progressive;
        capture.pageUrl = site + std::to_string(100'000 + i * 7) + "?feature=share&list=PL" + std::to_string(i % 97);
        capture.pageTitle = "Episode " + std::to_string(i) + " of a series with a reasonably long title";
        capture.source.url = "https://media.example-cdn.net/v/" + std::to_string(i) + "/video-1080p.mp4?range=0-";
        capture.source.referrer = site;
        capture.source.userAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
        capture.source.extraHeaders = {{"Accept-Language", "en-GB,en;q=0.8"}};
        capture.selection = Selection{Selection::Mode::heightLimit, 1080, std::nullopt};
        if (i % 5 == 0) capture.categoryId = "7C1F2A3B-0000-4000-8000-00000000000" + std::to_string(i % 2);
        JobSummary row = JobSummary::make(id, capture.pageTitle, JobSummary::State::done, capture,
                                          file ? JobCategory::file : JobCategory::video);
        row.pageURL = capture.pageUrl;
        row.sourceURL = capture.source.url;
        row.path = (media / (capture.pageTitle + (file ? ".zip" : ".mp4"))).string();
        // The thumbnail the engine makes for a video: beside it, the same
        // name with ".jpg" (a file download gets none).
        if (!file) row.thumbnailPath = (media / (capture.pageTitle + ".jpg")).string();
        row.verified = i % 31 != 0;
        row.fileBytes = 150'000'000 + static_cast<std::int64_t>(i) * 1'013;
        row.bytes = row.fileBytes;
        row.totalBytes = row.fileBytes;
        row.durationSeconds = 600.0 + i % 3'600;
        row.message = "Saved";
        row.desktopRevision = std::string(id) + "-r1";
        row.admittedFolder = media.string();
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows of libraryRows as the job file at `jobsFile`.
inline void writeLibraryFile(int count, const std::filesystem::path& jobsFile, const std::filesystem::path& media) {
    std::filesystem::create_directories(jobsFile.parent_path());
    writeJobsFile(libraryRows(count, media), jobsFile, posixPrivateFileSystem());
}

}  // namespace tavro::bench
