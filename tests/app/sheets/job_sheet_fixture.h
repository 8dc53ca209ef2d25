#pragma once
// A real model over a temporary home with a local nginx for the job and
// library sheets: files to download, a missing one (404) and a slow one to
// pause; a window to put the sheets on; the queue's rows waited for.

#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/model/capture_job.h"
#include "tests/app/app_model_command_fixture.h"
#include "tests/support/nginx_server.h"

namespace tavro::testkit {

inline CaptureJob fileDownload(const std::string& jobId, const std::string& url, const std::string& title) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = title;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

class JobSheetTest : public AppModelCommandTest {
protected:
    static constexpr std::size_t kSlowBytes = 2'000'000;

    void SetUp() override {
        std::filesystem::create_directories(www.path() / "files");
        std::filesystem::create_directories(www.path() / "slow");
        writeFile(www.path() / "slow" / "long.bin", std::string(kSlowBytes, 's'));
        server = std::make_unique<NginxServer>(
            NginxOptions{.root = www.path(), .serverConfig = "    location /slow/ { limit_rate 50k; }\n"});
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }
    void TearDown() override { window.reset(); }

    // A file served at full speed.
    std::string served(const std::string& name, const std::string& bytes) {
        writeFile(www.path() / "files" / name, bytes);
        return server->url("/files/" + name);
    }
    std::string missing(const std::string& name) const { return server->url("/files/" + name); }
    std::string slow() const { return server->url("/slow/long.bin"); }
    void place(const std::string& name, const std::string& bytes) { writeFile(www.path() / "files" / name, bytes); }

    bool reaches(const std::string& jobId, JobSummary::State state) {
        return waitUntil([&] { return stateOf(jobId) == state; });
    }

    TempFolder www{"tavro-job-sheets-www"};
    std::unique_ptr<NginxServer> server;
    std::unique_ptr<QWidget> window;
};

}  // namespace tavro::testkit
