#pragma once
// A library that changes the way a busy queue changes it, step by step and
// the same way every time for one seed: rows admitted, started, finished with
// long messages now and then (so the journal is folded into the job file
// every few dozen steps), reordered and removed. The crash client saves each
// step; the test replays the steps to know what a load must find.

#include <cstdint>
#include <random>
#include <string>

#include "core/model/job_summary.h"
#include "core/queue/job_row_list.h"

namespace tavro::testkit {

inline JobRowList evolveLibrary(const JobRowList& rows, std::uint64_t seed, std::uint64_t step) {
    std::mt19937_64 random(seed * 1'000'003 + step);
    JobRowList next = rows;
    const auto pick = [&] { return static_cast<std::size_t>(random() % next.size()); };
    const int kind = next.size() < 4 ? 0 : static_cast<int>(random() % 10);
    if (kind <= 2) {
        const std::string id = "job-" + std::to_string(step);
        CaptureJob capture;
        capture.jobId = id;
        capture.pageUrl = "https://video.example/watch?v=" + id;
        capture.pageTitle = "Clip " + id;
        capture.source.url = "https://cdn.example/" + id + ".mp4";
        JobSummary row = JobSummary::make(id, capture.pageTitle, JobSummary::State::queued, capture);
        row.sourceURL = capture.source.url;
        row.pageURL = capture.pageUrl;
        next.push_back(row);
    } else if (kind <= 6) {
        const std::size_t at = pick();
        JobSummary row = next.at(at);
        row.state = kind == 6 ? JobSummary::State::error : JobSummary::State::done;
        row.path = "/media/" + row.jobId + ".mp4";
        // Now and then a long message: the journal passes its limit often.
        const std::size_t length = random() % 4 == 0 ? 20'000 + random() % 40'000 : random() % 100;
        row.message = std::string(length, static_cast<char>('a' + step % 26));
        next.set(at, row);
    } else if (kind <= 8) {
        const std::size_t a = pick();
        const std::size_t b = pick();
        const JobRowPtr first = next[a];
        next.set(a, next[b]);
        next.set(b, first);
    } else {
        const std::size_t at = pick();
        std::size_t i = 0;
        next.eraseIf([&](const JobRowPtr&) { return i++ == at; });
    }
    return next;
}

}  // namespace tavro::testkit
