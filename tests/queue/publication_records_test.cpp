// What a restart makes of a publication record: the files of a publication
// that a kill cut short are given the names they were moving to (side files
// first, the media last, as the publication moves them), the files an audio
// export replaces go, and a file under a hidden temporary's name is never
// taken for a published one.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/platform/held_temporary.h"
#include "core/queue/publication_records.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// A download folder with a private staging folder in it and the job's
// record beside, as a staged download leaves them.
class RecordedPublication {
public:
    RecordedPublication()
        : folder_("tavro-records"), records_(folder_.path() / "jobs.publishing"), witness_(records_, "job-1") {
        fs::create_directories(output());
        fs::create_directories(staging());
    }

    fs::path output() const { return folder_.path() / "Downloads"; }
    fs::path staging() const { return output() / (".tavro-" + std::string("0F0E0D0C-0B0A-4908-8706-050403020100")); }
    const PublicationRecords& records() const { return records_; }

    fs::path file(const fs::path& path, const std::string& contents) const {
        testkit::writeFile(path, contents);
        return path;
    }
    // Tells the job's witness of a publication, as the engine does before
    // the first move.
    void witness(const std::vector<PublicationMove>& moves, const fs::path& folder,
                 const std::vector<fs::path>& replaced = {}) {
        const PublicationWitness::Scope scope(witness_);
        witnessPublication(moves, folder, replaced);
    }
    std::set<std::string> names(const fs::path& folder) const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
        return found;
    }

private:
    testkit::TempFolder folder_;
    PublicationRecords records_;
    PublicationRecords::Witness witness_;
};

// A video and its thumbnail published from the staging folder, killed
// before the first move, between the two, and after both: each ends with
// both under their names and nothing left in the staging folder.
TEST(PublicationRecordsTest, APublicationCutShortIsFinishedUnderItsNamesSideFilesFirst) {
    for (int movedBeforeTheKill = 0; movedBeforeTheKill <= 2; ++movedBeforeTheKill) {
        SCOPED_TRACE(std::to_string(movedBeforeTheKill) + " moved before the kill");
        RecordedPublication recorded;
        const fs::path video = recorded.file(recorded.staging() / "clip.mp4", "video bytes");
        const fs::path picture = recorded.file(recorded.staging() / "clip.jpg", "picture bytes");
        recorded.witness({{video, "Named clip.mp4"}, {picture, "Named clip.jpg"}}, recorded.output());
        if (movedBeforeTheKill >= 1) fs::rename(picture, recorded.output() / "Named clip.jpg");
        if (movedBeforeTheKill >= 2) fs::rename(video, recorded.output() / "Named clip.mp4");

        const auto found = recorded.records().published("job-1");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->produced.media, recorded.output() / "Named clip.mp4");
        EXPECT_EQ(found->produced.thumbnail, recorded.output() / "Named clip.jpg");
        EXPECT_EQ(found->produced.files.size(), 2u);
        EXPECT_FALSE(found->exported);
        EXPECT_EQ(testkit::readFile(recorded.output() / "Named clip.mp4"), "video bytes");
        EXPECT_EQ(testkit::readFile(recorded.output() / "Named clip.jpg"), "picture bytes");
        EXPECT_TRUE(fs::is_empty(recorded.staging()));
    }
}

// The join's (or a copy's) hidden temporary in the download folder itself
// is the file on its way, not the published one: it takes its name. A
// record of the earlier form, which names no target, never takes it.
TEST(PublicationRecordsTest, AHiddenTemporaryIsGivenItsNameAndNeverTakenForThePublishedFile) {
    RecordedPublication recorded;
    const fs::path joined =
        recorded.file(recorded.output() / ".tavro-remux-0F0E0D0C-0B0A-4908-8706-050403020100.mp4", "joined");
    recorded.witness({{joined, "Clip.mp4"}}, recorded.output());
    const auto found = recorded.records().published("job-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->produced.media, recorded.output() / "Clip.mp4");
    EXPECT_EQ(recorded.names(recorded.output()), (std::set<std::string>{"Clip.mp4", recorded.staging().filename()}));

    // The earlier form: the file found by its identity under any name but
    // a hidden temporary's.
    RecordedPublication earlier;
    const fs::path part =
        earlier.file(earlier.output() / ".tavro-part-0F0E0D0C-0B0A-4908-8706-050403020100", "copied");
    earlier.witness({{part, ""}}, earlier.output());
    EXPECT_FALSE(earlier.records().published("job-1"));
    EXPECT_TRUE(fs::exists(part));
    fs::rename(part, earlier.output() / "Renamed.bin");
    const auto renamed = earlier.records().published("job-1");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->produced.media, earlier.output() / "Renamed.bin");
}

// An audio export publishes after the video it was made from and replaces
// it. Killed before the export's record, the video is found and the export
// is still due; after it, the export is finished and the video goes, also
// when the export was to take the video's own name; an export whose file is
// gone (it failed) leaves the video, with the export due again.
TEST(PublicationRecordsTest, AnAudioExportIsFinishedAndReplacesTheVideoItWasMadeFrom) {
    struct Case {
        const char* name;
        bool exportRecorded;
        bool audioMoved;
        bool videoRemoved;
        bool audioGone;
        bool inPlace;
    };
    const Case cases[] = {
        {"killed before the export's record", false, false, false, false, false},
        {"killed before the audio's move", true, false, false, false, false},
        {"killed before the video's removal", true, true, false, false, false},
        {"killed after the video's removal", true, true, true, false, false},
        {"the export failed", true, false, false, true, false},
        {"an export in place, killed before its move", true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedPublication recorded;
        const std::string videoName = c.inPlace ? "Clip.m4a" : "Clip.mp4";
        const std::string audioName = c.inPlace ? "Clip.m4a" : "Clip.mp3";
        const fs::path joined =
            recorded.file(recorded.output() / ".tavro-remux-0F0E0D0C-0B0A-4908-8706-050403020100.mp4", "video");
        recorded.witness({{joined, videoName}}, recorded.output());
        const fs::path video = recorded.output() / videoName;
        fs::rename(joined, video);
        if (c.exportRecorded) {
            const fs::path audio =
                recorded.file(recorded.output() / ".tavro-audio-0F0E0D0C-0B0A-4908-8706-050403020100.mp3", "audio");
            recorded.witness({{audio, audioName}}, recorded.output(), {video});
            if (c.audioMoved) fs::rename(audio, recorded.output() / audioName);
            if (c.videoRemoved) fs::remove(video);
            if (c.audioGone) fs::remove(audio);
        }

        const auto found = recorded.records().published("job-1");
        ASSERT_TRUE(found);
        const bool exported = c.exportRecorded && !c.audioGone;
        EXPECT_EQ(found->exported, exported);
        const std::string expected = exported ? audioName : videoName;
        EXPECT_EQ(found->produced.media, recorded.output() / expected);
        EXPECT_EQ(testkit::readFile(recorded.output() / expected), exported ? "audio" : "video");
        std::set<std::string> names = recorded.names(recorded.output());
        names.erase(recorded.staging().filename());
        EXPECT_EQ(names, (std::set<std::string>{expected}));
    }
}

// A name that another file took meanwhile is never replaced: the
// publication counts for nothing, and side files it moved just now go back
// to where they came from.
TEST(PublicationRecordsTest, ANameTakenByAnotherFileIsNeverReplaced) {
    RecordedPublication recorded;
    const fs::path video = recorded.file(recorded.staging() / "clip.mp4", "video bytes");
    const fs::path picture = recorded.file(recorded.staging() / "clip.jpg", "picture bytes");
    recorded.witness({{video, "Named clip.mp4"}, {picture, "Named clip.jpg"}}, recorded.output());
    recorded.file(recorded.output() / "Named clip.mp4", "someone else's");

    EXPECT_FALSE(recorded.records().published("job-1"));
    EXPECT_EQ(testkit::readFile(recorded.output() / "Named clip.mp4"), "someone else's");
    EXPECT_FALSE(fs::exists(recorded.output() / "Named clip.jpg"));
    EXPECT_EQ(testkit::readFile(video), "video bytes");
    EXPECT_EQ(testkit::readFile(picture), "picture bytes");
}

// Only looking changes nothing; a last publication into a staging folder is
// a download still on its way; a line cut short reads as nothing, and one
// appended after it still reads.
TEST(PublicationRecordsTest, LookingChangesNothingAndOnlyWholeLinesOfTheUsersFolderCount) {
    RecordedPublication recorded;
    const fs::path joined =
        recorded.file(recorded.output() / ".tavro-remux-0F0E0D0C-0B0A-4908-8706-050403020100.mp4", "joined");
    recorded.witness({{joined, "Clip.mp4"}}, recorded.output());
    const auto looked = recorded.records().published("job-1", PublicationRecords::Use::inspect);
    ASSERT_TRUE(looked);
    EXPECT_EQ(looked->produced.media, recorded.output() / "Clip.mp4");
    EXPECT_TRUE(fs::exists(joined));
    EXPECT_FALSE(fs::exists(recorded.output() / "Clip.mp4"));

    recorded.witness({{joined, "clip.mp4"}}, recorded.staging());
    EXPECT_FALSE(recorded.records().published("job-1"));

    RecordedPublication torn;
    const fs::path media = torn.file(torn.output() / "Clip.mp4", "media");
    torn.witness({{media, "Clip.mp4"}}, torn.output());
    const fs::path file = *fs::directory_iterator(torn.output().parent_path() / "jobs.publishing");
    std::string bytes = testkit::readFile(file);
    testkit::writeFile(file, bytes + bytes.substr(0, bytes.size() / 2));
    ASSERT_TRUE(torn.records().published("job-1"));
    const fs::path later = torn.file(torn.staging() / "later.mp4", "later");
    torn.witness({{later, "Later.mp4"}}, torn.output());
    const auto found = torn.records().published("job-1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->produced.media, torn.output() / "Later.mp4");
}

// A download killed in its private staging folder, before its publication
// into the user's folder: what it moved there from its scratch folder goes
// back, for its next run to take up; what was made in the staging folder
// stays there, to go with it. Only looking moves nothing.
TEST(PublicationRecordsTest, ADownloadStillInItsStagingFolderGoesBackToItsScratchFolder) {
    for (const auto use : {PublicationRecords::Use::inspect, PublicationRecords::Use::complete}) {
        RecordedPublication recorded;
        const fs::path scratch = recorded.output().parent_path() / "scratch" / "job-1";
        fs::create_directories(scratch);
        const fs::path body = recorded.file(scratch / "body.mp4", "body bytes");
        recorded.witness({{body, "Clip.mp4"}}, recorded.staging());
        const fs::path staged = recorded.staging() / "Clip.mp4";
        fs::rename(body, staged);
        const fs::path picture =
            recorded.file(recorded.staging() / ".tavro-thumb-0F0E0D0C-0B0A-4908-8706-050403020100.jpg", "picture");
        recorded.witness({{staged, "Clip.mp4"}, {picture, "Clip.jpg"}}, recorded.staging());
        fs::rename(picture, recorded.staging() / "Clip.jpg");

        EXPECT_FALSE(recorded.records().published("job-1", use));
        const bool returned = use == PublicationRecords::Use::complete;
        EXPECT_EQ(fs::exists(body), returned);
        EXPECT_EQ(fs::exists(staged), !returned);
        EXPECT_TRUE(fs::exists(recorded.staging() / "Clip.jpg"));
        if (returned) {
            EXPECT_EQ(testkit::readFile(body), "body bytes");
        }
    }
}

// The jobs with a record are read from the records themselves.
TEST(PublicationRecordsTest, TheRecordedJobsAreThoseWhoseRecordsSaySo) {
    testkit::TempFolder folder("tavro-records");
    const PublicationRecords records(folder.path() / "jobs.publishing");
    testkit::writeFile(folder.path() / "a.mp4", "a");
    testkit::writeFile(folder.path() / "b.mp4", "b");
    for (const char* jobId : {"first", "second"}) {
        PublicationRecords::Witness witness(records, jobId);
        const PublicationWitness::Scope scope(witness);
        witnessPublication({{folder.path() / "a.mp4", "A.mp4"}}, folder.path());
    }
    // A file that is not a record of the job it would name.
    testkit::writeFile(folder.path() / "jobs.publishing" / "stray",
                       testkit::readFile(*fs::directory_iterator(folder.path() / "jobs.publishing")));
    EXPECT_EQ(records.recordedJobs(), (std::set<std::string>{"first", "second"}));
    records.remove("first");
    EXPECT_EQ(records.recordedJobs(), (std::set<std::string>{"second"}));
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
