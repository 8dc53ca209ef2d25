/*
 * Tests the archive that remembers which output files a job produced, so that the same request can
 * later be answered from disk. A job is reduced to a digest of what it asks for, and that digest
 * names its entry in a JSON file beside the jobs file. Recording stores path, size and hash of
 * each output, while remembering older rows stores just a path. Lookups then compare the entry
 * with the files on disk. The fixture tests record real files in a temporary folder, change them
 * or the archive, and ask again.
 */
#include "core/model/media_archive.h"

#include <sys/stat.h>

#include <cctype>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;

// The default page names a unique video, so the source link stays out of the identity. Tests pass
// another page when they need a different entry, or a page that names no video when the source
// should count.
CaptureJob videoJob(std::string page = "https://www.youtube.com/watch?v=abc",
                    std::string source = "https://cdn.example/v.mp4") {
    CaptureJob job;
    job.jobId = "job-1";
    job.kind = MediaKind::progressive;
    job.pageUrl = std::move(page);
    job.source.url = std::move(source);
    return job;
}

// The page here names no video, so the identity depends on the source link, and the file kind
// allows the lookup by name tested further down.
CaptureJob fileJob(std::string source = "https://files.example/dl?id=7") {
    CaptureJob job = videoJob("https://files.example/downloads", std::move(source));
    job.kind = MediaKind::file;
    return job;
}

std::string archiveText(const MediaArchive& archive) { return readFile(archive.url); }

class MediaArchiveTest : public ::testing::Test {
protected:
    // Must stay declared before the archive, whose initialiser uses it; members are initialised in
    // declaration order.
    TempFolder folder;
    // Nothing creates the "support" folder here, so each test starts without an archive file, and
    // the first successful write has to create the folder as well.
    MediaArchive archive = MediaArchive::besideJobsFile(folder / "support" / "jobs.json");

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // The path is returned even if the media could not be made.
    std::filesystem::path media(const std::string& name) {
        auto path = folder / name;
        EXPECT_TRUE(testkit::makeTestMedia(path)) << "ffmpeg could not make " << name;
        return path;
    }
};

// The digest covers a fixed text: the video key or source link, then output and selection as JSON,
// then a suggested name or a destination if there is one. Member names are sorted and slashes are
// escaped as "\/". Any change to this text changes the digests, and entries already on disk would
// no longer be found.
TEST(MediaArchiveIdentityTest, DigestsReproduceTheDocumentedBytes) {
    auto named = videoJob();
    // With a suggested name the source link replaces the video key, although the page is still a
    // YouTube video, and the name is appended as a JSON string.
    named.suggestedFilename = "clip.mp4";
    // This page names no single video, so the source link is used here as well.
    auto chosen = videoJob("https://site.example/page");
    chosen.output = MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false};
    chosen.selection = Selection{Selection::Mode::heightLimit, 720, std::nullopt};
    chosen.destination = DownloadDestination{"/home/user/Videos", "Clip", DownloadDestination::Collision::fail};
    struct Case {
        CaptureJob job;
        const char* bytes;
        const char* digest;
    } cases[] = {
        {videoJob(), R"(youtube:abc{"automaticSubtitles":false}{"mode":"best"})",
         "a32be1ded704313fbfe6214440f2eb62fe8ced59dc5dc7b48053380fa050a69c"},
        {named, R"(https://cdn.example/v.mp4{"automaticSubtitles":false}{"mode":"best"}"clip.mp4")",
         "555d084cb29f0eaf7fe0870c1b0059b437fc46b340f69bcff615b75c94285035"},
        {chosen,
         R"(https://cdn.example/v.mp4{"audio":"mp3","automaticSubtitles":false}{"height":720,"mode":"heightLimit"})"
         R"({"collision":"fail","filename":"Clip","folder":"\/home\/user\/Videos"})",
         "ab31a22bdb68ec4fa3458edf0ef7d34c37ee37ec0c8384ba4ec1665d039d3115"},
    };
    for (const auto& c : cases) {
        // Checks the table against itself first, so a failure in the next line alone points to the
        // text archiveIdentity builds rather than to a wrong digest here.
        EXPECT_EQ(sha256Hex(c.bytes), c.digest);
        EXPECT_EQ(archiveIdentity(c.job), c.digest) << c.bytes;
    }
    // Many jobs in turn give each its own digest, whichever choices the one
    // before it made: the same, others, or a destination it lacked.
    ArchiveIdentities identities;
    for (const int i : {0, 0, 2, 2, 1, 2, 0, 1, 1, 0}) EXPECT_EQ(identities.of(cases[i].job), cases[i].digest) << i;
}

// If any of these settings entered the identity, changing something like the speed limit would
// make a finished download look new.
TEST(MediaArchiveIdentityTest, OnlyWhatTheJobAsksForEntersTheIdentity) {
    const auto base = archiveIdentity(videoJob());
    // Another link form of the same video and another stream: both jobs reduce to "youtube:abc".
    auto other = videoJob("https://youtu.be/abc", "https://other-cdn.example/x.m3u8");
    other.jobId = "another";
    other.pageTitle = "Another title";
    other.kind = MediaKind::hls;
    other.speedPreset = SpeedPreset::low;
    other.maxBytesPerSecond = 1000;
    other.expectedBytes = 5;
    other.fileConnections = 2;
    other.forceDownload = true;
    other.queueId = "q";
    other.categoryId = "c";
    EXPECT_EQ(archiveIdentity(other), base);

    // Once a file name is suggested, the source link takes part, so two jobs that differ only
    // there are separate.
    auto named = videoJob();
    named.suggestedFilename = "clip.mp4";
    auto renamedSource = named;
    renamedSource.source.url = "https://other-cdn.example/x.mp4";
    EXPECT_NE(archiveIdentity(named), archiveIdentity(renamedSource));

    auto plainPage = videoJob("https://site.example/watch");
    auto plainPageOtherSource = videoJob("https://site.example/watch", "https://cdn.example/w.mp4");
    EXPECT_NE(archiveIdentity(plainPage), archiveIdentity(plainPageOtherSource));

    // Choices left out and choices set to their defaults must give the same text, or the same
    // request would get two entries.
    auto withDefaults = videoJob();
    withDefaults.output = MediaOutput{};
    withDefaults.selection = Selection{};
    EXPECT_EQ(archiveIdentity(withDefaults), base);
}

// Compares output, selection and suggested name, filling in defaults for what is absent; no other
// job at all counts as a job with defaults. The destination folder set below does not make a
// difference.
TEST(MediaArchiveIdentityTest, SameOutputComparesChoicesWithDefaults) {
    auto plain = videoJob();
    auto explicitDefaults = videoJob();
    explicitDefaults.output = MediaOutput{};
    explicitDefaults.selection = Selection{};
    explicitDefaults.destination = DownloadDestination{"/elsewhere", std::nullopt, {}};
    auto audio = videoJob();
    audio.output = MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
    auto tall = videoJob();
    tall.selection = Selection{Selection::Mode::height, 1080, std::nullopt};
    auto named = videoJob();
    named.suggestedFilename = "a.mp4";

    EXPECT_TRUE(hasSameOutput(plain, explicitDefaults));
    EXPECT_TRUE(hasSameOutput(plain, std::nullopt));
    EXPECT_FALSE(hasSameOutput(plain, audio));
    EXPECT_FALSE(hasSameOutput(plain, tall));
    EXPECT_FALSE(hasSameOutput(plain, named));
    EXPECT_FALSE(hasSameOutput(named, std::nullopt));
    EXPECT_TRUE(hasSameOutput(named, named));
}

// Follows one entry from recording through each way its file can stop matching. A failed check
// does not discard the entry: once the original bytes are back, the output is verified again.
TEST_F(MediaArchiveTest, RecordedOutputStaysVerifiedUntilOneByteChanges) {
    auto output = media("clip.mp4");
    auto job = videoJob();
    archive.record(job, output);

    EXPECT_EQ(archive.url, folder / "support" / "jobs.archive.json");
    struct stat info {};
    ASSERT_EQ(::stat(archive.url.c_str(), &info), 0);
    // The archive is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto original = readFile(output);
    auto document = parseJson(archiveText(archive));
    const auto& artifact = document[archiveIdentity(job)]["artifacts"][0];
    EXPECT_EQ(artifact["path"], output.string());
    EXPECT_EQ(artifact["bytes"], original.size());
    EXPECT_EQ(artifact["sha256"], sha256Hex(original));
    EXPECT_EQ(MediaArchive::digest(output), sha256Hex(original));

    EXPECT_EQ(archive.verifiedOutput(job), output);

    auto tampered = original;
    // Flipping one bit keeps the size the same, so only the hash can reveal the change.
    tampered[tampered.size() / 2] ^= 0x01;
    writeFile(output, tampered);
    EXPECT_FALSE(archive.verifiedOutput(job)) << "same size, one byte changed";

    writeFile(output, original);
    EXPECT_EQ(archive.verifiedOutput(job), output);
    writeFile(output, original + "x");
    EXPECT_FALSE(archive.verifiedOutput(job)) << "size changed";
    std::filesystem::remove(output);
    EXPECT_FALSE(archive.verifiedOutput(job));
    // A job for another video has no entry at all, which gives the same empty answer as a missing
    // file.
    EXPECT_FALSE(archive.verifiedOutput(videoJob("https://youtu.be/other")));
}

TEST_F(MediaArchiveTest, WithoutAnArchiveFileNothingIsKnownAndNothingIsWritten) {
    EXPECT_FALSE(archive.verifiedOutput(videoJob()));
    EXPECT_FALSE(archive.missingOriginal(videoJob(), folder.path()));
    // An empty list must not create an archive file.
    archive.rememberVerifiedRows({});
    EXPECT_FALSE(std::filesystem::exists(archive.url));
    // The path is stored without the file having to exist, as nothing was ever written at
    // "old.mp4".
    archive.rememberVerifiedRows({{videoJob(), (folder / "old.mp4").string()}});
    ASSERT_TRUE(std::filesystem::exists(archive.url));
    auto entry = archive.entry(videoJob());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->artifacts.empty());
    EXPECT_EQ(entry->historicalPath, (folder / "old.mp4").string());
    EXPECT_FALSE(archive.verifiedOutput(videoJob())) << "an entry without artifacts proves nothing";
}

// The sidecar is expected next to the media, named by stem, language and format: "clip.mkv" with
// "en" and vtt gives "clip.en.vtt".
TEST_F(MediaArchiveTest, RequestedSubtitlesMustBeThereToo) {
    auto output = media("clip.mkv");
    auto job = videoJob();
    job.output = MediaOutput{std::nullopt, "en", MediaOutput::Subtitle::vtt, false};
    // A try block is used because both the kind and the message are checked, while EXPECT_THROW
    // tests only the type. Without the ADD_FAILURE call, a record that did not throw would pass
    // unnoticed.
    try {
        archive.record(job, output);
        ADD_FAILURE() << "recorded without its sidecar";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::http);
        EXPECT_EQ(error.message(), "A requested output file is missing.");
    }
    // A refused recording leaves no partial entry behind.
    EXPECT_FALSE(std::filesystem::exists(archive.url));

    auto sidecar = folder / "clip.en.vtt";
    writeFile(sidecar, "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
    archive.record(job, output);
    auto entry = archive.entry(job);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->artifacts.size(), 2u);
    // The media comes first and its sidecar second; verifiedOutput returns the media path but
    // checks both files.
    EXPECT_EQ(entry->artifacts[0].path, output.string());
    EXPECT_EQ(entry->artifacts[1].path, sidecar.string());
    EXPECT_EQ(archive.verifiedOutput(job), output);
    // Same length as before, so the change shows only in the sidecar's hash.
    writeFile(sidecar, "WEBVTT\n\n00:00.000 --> 00:01.000\nHELLO\n");
    EXPECT_FALSE(archive.verifiedOutput(job)) << "a changed sidecar breaks the entry";
}

// The link points to a valid media file, so it is refused for being a link and not for its
// content.
TEST_F(MediaArchiveTest, OnlyNonEmptyRegularFilesAreRecorded) {
    auto empty = folder / "empty.mp4";
    writeFile(empty, "");
    auto target = media("real.mp4");
    auto link = folder / "link.mp4";
    std::filesystem::create_symlink(target, link);
    for (const auto& path : {empty, link, folder.path(), folder / "missing.mp4"})
        EXPECT_THROW(archive.record(videoJob(), path), EngineError) << path;
    EXPECT_FALSE(std::filesystem::exists(archive.url));
}

TEST_F(MediaArchiveTest, RecordingAgainReplacesTheEntry) {
    auto first = media("first.mp4");
    auto second = folder / "second.mp4";
    // A copy with identical bytes, so only the path can show which recording the entry holds.
    std::filesystem::copy_file(first, second);
    archive.record(videoJob(), first);
    archive.record(videoJob(), second);
    auto document = parseJson(archiveText(archive));
    EXPECT_EQ(document.size(), 1u);
    EXPECT_EQ(archive.verifiedOutput(videoJob()), second);
}

TEST_F(MediaArchiveTest, RememberedRowsNeverReplaceEntries) {
    auto output = media("clip.mp4");
    archive.record(videoJob(), output);
    const auto before = archiveText(archive);
    // The inode is compared because equal text alone could not tell a skipped write from one that
    // put the same bytes into a new file.
    struct stat first {};
    ::stat(archive.url.c_str(), &first);

    archive.rememberVerifiedRows({{videoJob(), "/elsewhere/clip.mp4"}});
    struct stat second {};
    ::stat(archive.url.c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino) << "nothing added, so nothing written";
    EXPECT_EQ(archiveText(archive), before);

    // Both jobs reduce to "youtube:one". Within one call the later row wins, whereas an entry
    // already in the archive wins over any row.
    auto one = videoJob("https://youtu.be/one");
    auto sameIdentity = videoJob("https://www.youtube.com/watch?v=one", "https://cdn.example/other.mp4");
    archive.rememberVerifiedRows({{one, "/library/earlier.mp4"}, {sameIdentity, "/library/later.mp4"}});
    EXPECT_EQ(archive.entry(one)->historicalPath, "/library/later.mp4");
    EXPECT_EQ(archive.verifiedOutput(videoJob()), output);
}

// The file counts as missing only if it is gone and its recorded parent is the folder asked about.
TEST_F(MediaArchiveTest, MissingOriginalOnlyForAGoneFileInTheGivenFolder) {
    auto library = folder / "library";
    std::filesystem::create_directories(library);
    // Resolved first because the temporary folder may itself be reached through a link.
    const auto resolved = std::filesystem::canonical(library);
    auto linkedFolder = folder / "linked";
    std::filesystem::create_directory_symlink(resolved, linkedFolder);

    auto output = resolved / "clip.mp4";
    ASSERT_TRUE(testkit::makeTestMedia(output));
    auto job = videoJob();
    archive.record(job, linkedFolder / "." / "clip.mp4");  // recorded through a link and a "." component

    EXPECT_FALSE(archive.missingOriginal(job, resolved)) << "the file is still there";
    std::filesystem::remove(output);
    // The path given to record and the folder given here differ as text, so comparing strings
    // would not find the match.
    EXPECT_TRUE(archive.missingOriginal(job, resolved));
    // This is the parent of the library folder; a file in a subfolder does not count as belonging
    // to it.
    EXPECT_FALSE(archive.missingOriginal(job, folder.path())) << "another folder";
    EXPECT_FALSE(archive.missingOriginal(videoJob("https://youtu.be/zzz"), resolved)) << "no entry";

    // An entry without artifacts is judged by its historical path instead.
    auto remembered = videoJob("https://youtu.be/hist");
    archive.rememberVerifiedRows({{remembered, (resolved / "gone.mp4").string()}});
    EXPECT_TRUE(archive.missingOriginal(remembered, resolved));
}

// A suggested name changes the digest, so the named job does not find the unnamed entry directly.
// For files, the lookup then tries the identity without the name and accepts that entry if the
// recorded file has the expected name.
TEST_F(MediaArchiveTest, ABrowserFileFindsTheEntryOfItsUnnamedDownloadByName) {
    auto output = folder / "report.pdf";
    // Plain bytes are enough here, since recording hashes the file and does not need playable
    // media.
    writeFile(output, std::string(5000, 'r'));
    archive.record(fileJob(), output);

    auto named = fileJob();
    named.suggestedFilename = "report.pdf";
    EXPECT_EQ(archive.verifiedOutput(named), output);

    auto otherName = fileJob();
    otherName.suggestedFilename = "summary.pdf";
    EXPECT_FALSE(archive.entry(otherName));

    auto renamed = folder / "Quarterly.pdf";
    writeFile(renamed, std::string(5000, 'q'));
    // The expected name is joined from two places: "Quarterly" from the destination and ".pdf"
    // from the suggested "q3.pdf" give "Quarterly.pdf".
    auto destined = fileJob("https://files.example/dl?id=8");
    destined.destination = DownloadDestination{std::nullopt, "Quarterly", DownloadDestination::Collision::keepBoth};
    archive.record(destined, renamed);
    auto destinedNamed = destined;
    destinedNamed.suggestedFilename = "q3.pdf";
    EXPECT_EQ(archive.verifiedOutput(destinedNamed), renamed) << "destination name with the browser extension";

    // The kind is not part of the identity, so this job differs from the matching one only in not
    // being allowed the lookup by name.
    auto notAFile = named;
    notAFile.kind = MediaKind::progressive;
    EXPECT_FALSE(archive.entry(notAFile));
}

// Writers must throw, because replacing an unreadable archive would lose its entries, while
// lookups just answer that nothing is known. The samples range from broken syntax to wrong types,
// a missing artifacts member and extra text after a valid document.
TEST_F(MediaArchiveTest, ACorruptArchiveIsNeverOverwritten) {
    std::filesystem::create_directories(archive.url.parent_path());
    for (const char* corrupt : {"{not json", "[]", R"({"x":{"identity":"x"}})", R"({"x":{"identity":"x","artifacts":[{"path":"/a","bytes":"1","sha256":"0"}]}})",
                                R"({"x":1})", R"({"x":[]})", R"({"x":{"identity":"x","artifacts":[]}} x)"}) {
        writeFile(archive.url, corrupt);
        auto output = media("clip.mp4");
        EXPECT_ANY_THROW(archive.record(videoJob(), output)) << corrupt;
        EXPECT_ANY_THROW(archive.rememberVerifiedRows({{videoJob(), "/a"}})) << corrupt;
        EXPECT_FALSE(archive.verifiedOutput(videoJob()));
        EXPECT_FALSE(archive.missingOriginal(videoJob(), folder.path()));
        // Checked after both writers have failed, so neither may have touched the file.
        EXPECT_EQ(archiveText(archive), corrupt);
    }
}

// Entries are kept in memory by the digits of their identity; whatever the
// file holds comes back out as it was, with or without a cache: member names
// that are not an identity's 64 lower-case digits, and an identity that is
// not its member name.
TEST_F(MediaArchiveTest, EveryEntryIsWrittenBackAsItWasRead) {
    const std::string known = archiveIdentity(videoJob());
    // The same 64 digits in upper case form a different member name and must not be merged with
    // the lower-case one.
    std::string upper = known;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The odd values matter as well: a size of -1 and an upper-case hash must survive the rewrite
    // unchanged.
    const Json handWritten = {
        {known, {{"identity", known}, {"artifacts", Json::array()}, {"historicalPath", "/library/known.mp4"}}},
        {upper, {{"identity", upper}, {"artifacts", Json::array()}}},
        {"hand-made", {{"identity", "hand-made"}, {"artifacts", Json::array()}, {"historicalPath", "/h.mp4"}}},
        {std::string(64, 'f'),
         {{"identity", "not its name"},
          {"artifacts",
           {{{"path", "/a.mp4"}, {"bytes", 3}, {"sha256", std::string(64, '0')}},
            {{"path", "/a.en.srt"}, {"bytes", -1}, {"sha256", std::string(64, 'A')}}}}}},
        {std::string(63, 'e'), {{"identity", std::string(63, 'e')}, {"artifacts", Json::array()}}},
    };
    // The file is written afresh in each pass, so the second does not start with the entry added
    // by the first.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with a cache" : "without a cache");
        std::filesystem::create_directories(archive.url.parent_path());
        writeFile(archive.url, handWritten.dump());
        MediaArchive reader{archive.url, cached ? std::make_shared<MediaArchiveCache>() : nullptr};
        EXPECT_EQ(reader.entry(videoJob())->historicalPath, "/library/known.mp4");

        const auto added = videoJob("https://youtu.be/added");
        // Adding one row forces the whole document to be written again, which is what puts the
        // other entries to the test.
        reader.rememberVerifiedRows({{added, "/library/added.mp4"}});
        Json expected = handWritten;
        expected[archiveIdentity(added)] = {
            {"identity", archiveIdentity(added)}, {"artifacts", Json::array()}, {"historicalPath", "/library/added.mp4"}};
        // Byte for byte the form the JSON library writes the document in.
        EXPECT_EQ(archiveText(archive), expected.dump());
        EXPECT_EQ(reader.entry(added)->identity, archiveIdentity(added));
        EXPECT_EQ(reader.entry(videoJob())->identity, known);
    }
}

// As when the file is read whole, a member named twice keeps its last entry.
TEST_F(MediaArchiveTest, AMemberNamedTwiceKeepsItsLastEntry) {
    const std::string known = archiveIdentity(videoJob());
    std::filesystem::create_directories(archive.url.parent_path());
    // The first entry is told apart by its identity "first" and its lack of a historical path.
    writeFile(archive.url, R"({")" + known + R"(":{"identity":"first","artifacts":[]},")" + known +
                               R"(":{"identity":")" + known + R"(","artifacts":[],"historicalPath":"/last.mp4"}})");
    EXPECT_EQ(archive.entry(videoJob())->historicalPath, "/last.mp4");
    archive.rememberVerifiedRows({{videoJob("https://youtu.be/other"), "/other.mp4"}});
    EXPECT_EQ(parseJson(archiveText(archive))[known]["historicalPath"], "/last.mp4");
    // The rewrite leaves one member for the repeated name plus the added one.
    EXPECT_EQ(parseJson(archiveText(archive)).size(), 2u);
}

// An absent path is left out rather than written as null, and decoding restores an equal entry.
TEST(MediaArchiveEntryTest, JsonLeavesOutAnAbsentHistoricalPath) {
    MediaArchive::Entry entry{"id", {{"/a.mp4", 3, std::string(64, 'a')}}, std::nullopt};
    Json encoded = entry;
    EXPECT_FALSE(encoded.contains("historicalPath"));
    EXPECT_EQ(encoded.get<MediaArchive::Entry>(), entry);
    // Empty artifacts are still written as an array, since an entry without that member is refused
    // as corrupt when read.
    MediaArchive::Entry remembered{"id", {}, "/old.mp4"};
    EXPECT_EQ(Json(remembered).dump(), R"({"artifacts":[],"historicalPath":"/old.mp4","identity":"id"})");
}

}  // namespace
}  // namespace tavro
