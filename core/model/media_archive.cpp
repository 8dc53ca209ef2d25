/*
 * Keeps a JSON file of finished downloads and tells from it whether a job's output is already
 * there with its recorded content. A job is hashed to an identity, which names its entry; lookups
 * load a constant table, through an optional cache that is checked against the file's stamp.
 * Writers copy that table into a builder, add entries and save the whole file again. Load and save
 * are separate steps, so writers of one archive must take turns. An entry holds either measured
 * artifacts, whose size and digest can be checked later, or just a historical path.
 */
#include "core/model/media_archive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_set>

#include "core/model/archive_entry_table.h"
#include "core/model/archive_text_scanner.h"
#include "core/model/artifact_digest_cache.h"
#include "core/model/engine_error.h"
#include "core/model/library_key.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/platform/file_attributes.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {

namespace {

// One message for an output that is missing, empty, too large to record or not a regular file.
constexpr const char* missingOutputMessage = "A requested output file is missing.";

// Owns one descriptor for its whole life and cannot be copied, since two owners would close it
// twice. The paths given to its methods serve only the error texts.
class ReadDescriptor {
public:
    explicit ReadDescriptor(const std::filesystem::path& path) {
        // A signal can interrupt the call before the file is open; that is no failure of the file,
        // so it is tried again.
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        // Throwing from the constructor means the destructor does not run, so it never closes an
        // invalid descriptor.
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    }
    ~ReadDescriptor() { ::close(fd_); }  // a close error after reading changes nothing
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

    // Its size now; the file may still change while it is read.
    std::size_t size(const std::filesystem::path& path) const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + path.string());
        return static_cast<std::size_t>(info.st_size);
    }

    // Up to `size` bytes; 0 at end of file.
    std::size_t read(char* buffer, std::size_t size, const std::filesystem::path& path) {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read " + path.string());
        }
    }

private:
    int fd_ = -1;
};

// Bytes in pages of their own: a large archive's text goes back to the
// system whole once it is read, and leaves no hole in the allocator's heap
// to keep the process large for the rest of its life.
class PageText {
public:
    // At least one byte, because mmap refuses a length of zero.
    explicit PageText(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
        void* pages =
            ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(pages);
    }
    ~PageText() { ::munmap(data_, capacity_); }
    PageText(const PageText&) = delete;
    PageText& operator=(const PageText&) = delete;

    // The pages may move, so pointers and views taken earlier are no longer valid. When growing
    // fails, the old mapping and its capacity stand unchanged and the destructor still frees them.
    void grow(std::size_t capacity) {
        void* pages = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(pages);
        capacity_ = capacity;
    }
    char* data() { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size}; }

    // The bytes filled so far, kept up to date by whoever writes through data(); it must not
    // exceed the capacity, as view() relies on it.
    std::size_t size = 0;

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// The whole archive file; absent when there is none yet. Read straight into
// pages of the file's size and a byte more, for the read that meets its end.
std::unique_ptr<PageText> readArchiveFile(const std::filesystem::path& path) {
    std::optional<ReadDescriptor> file;
    try {
        file.emplace(path);
    } catch (const std::system_error& error) {
        // Only a missing file counts as an empty archive. Any other error is passed on, or the
        // next save would replace entries that merely could not be read.
        if (error.code().value() == ENOENT) return nullptr;
        throw;
    }
    // For a file of 100 bytes the buffer has 101: one read can take the 100, and the next still
    // has room to ask and gets 0, without growing.
    auto text = std::make_unique<PageText>(file->size(path) + 1);
    for (;;) {
        // Reached when the file grew since its size was taken. A read into zero free bytes would
        // return 0 and pass for the end of the file.
        if (text->size == text->capacity()) text->grow(text->capacity() + 65'536);
        const std::size_t n = file->read(text->data() + text->size, text->capacity() - text->size, path);
        if (n == 0) break;
        text->size += n;
    }
    return text;
}

// What tells one version of the archive file from another.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// Any failure gives no stamp, not just a missing file; load then neither uses nor fills the cache.
std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The file's entries. The form this program writes is read by a quick
// scan; any other is read one member at a time, so a large archive never
// stands whole as a document beside them, and refused as JSON refuses it.
ArchiveEntryTable parse(std::string_view text) {
    {
        // A scan that gives up may already have put entries. They go away with this block, so the
        // slower reading starts from an empty builder.
        ArchiveEntryTable::Builder scanned;
        if (scanArchiveText(text, scanned)) return std::move(scanned).build();
    }
    ArchiveEntryTable::Builder entries;
    // The member's name becomes the key of the entry; the "identity" field inside it is decoded
    // but not compared with that name.
    forEachJsonMember(text, "MediaArchive", [&entries](std::string key, Json value) {
        if (!value.is_object()) throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, key, "expected an object");
        entries.put(key, value.get<MediaArchive::Entry>());
    });
    return std::move(entries).build();
}

}  // namespace

struct MediaArchiveCache::State {
    // Held through a read of the file: a second reader waits for the read
    // in flight and takes its entries instead of reading the file again.
    std::mutex reading;
    // Guards the path, stamp and entries below, and is held only briefly. load takes it while
    // holding `reading`, so code that needs both must take them in that order.
    std::mutex mutex;
    std::filesystem::path path;
    std::optional<FileStamp> stamp;
    // The table is constant and shared: a caller goes on using the one it got while a newer one
    // takes its place here.
    std::shared_ptr<const ArchiveEntryTable> entries;
};

MediaArchiveCache::MediaArchiveCache() : state(std::make_unique<State>()) {}
// Defined here, where State is complete, because the owning pointer needs the full type to delete
// it.
MediaArchiveCache::~MediaArchiveCache() = default;

namespace {

// Gives the cached table when path and stamp both match, otherwise reads the file. A missing
// archive yields an empty table, which is not cached because there is no stamp to check it
// against.
std::shared_ptr<const ArchiveEntryTable> load(const MediaArchive& archive) {
    MediaArchiveCache::State* cached = archive.cache ? archive.cache->state.get() : nullptr;
    std::unique_lock<std::mutex> reading;
    if (cached) reading = std::unique_lock(cached->reading);
    // Stamped before the read: a change during the read is seen next time.
    const std::optional<FileStamp> stamp = cached ? stampOf(archive.url) : std::nullopt;
    if (cached && stamp) {
        const std::lock_guard guard(cached->mutex);
        if (cached->entries && cached->path == archive.url && cached->stamp == stamp) return cached->entries;
    }
    // If reading or parsing throws, the cache keeps its former content under the former stamp, so
    // a changed file is read again next time.
    auto text = readArchiveFile(archive.url);
    auto entries = std::make_shared<const ArchiveEntryTable>(text ? parse(text->view()) : ArchiveEntryTable{});
    // The table lives on after the text is released, so its entries must not point into it.
    text.reset();
    if (cached && stamp) {
        const std::lock_guard guard(cached->mutex);
        cached->path = archive.url;
        cached->stamp = stamp;
        cached->entries = entries;
    }
    return entries;
}

// The whole file, written member by member in the order the table keeps
// them (the names' byte order), as the JSON library writes a document:
// compact, keys sorted. No document of every entry is built on the way.
std::string fileText(const ArchiveEntryTable& entries) {
    // An empty table comes out as "{}"; otherwise a comma goes before each entry but the first, as
    // in {"a":{...},"b":{...}}.
    std::string text = "{";
    bool first = true;
    entries.forEach([&](std::string_view key, const MediaArchive::Entry& entry) {
        if (!first) text += ',';
        first = false;
        // Dumping the name as a JSON value supplies its quotes and escapes.
        text += Json(std::string(key)).dump();
        text += ':';
        text += Json(entry).dump();
    });
    text += '}';
    return text;
}

// Takes the table by value so that, once written, it can move into the cache. If the write throws,
// the cache is left as it was.
void save(const MediaArchive& archive, ArchiveEntryTable entries) {
    if (archive.url.has_parent_path()) std::filesystem::create_directories(archive.url.parent_path());
    writePrivateSnapshot(fileText(entries), archive.url);
    if (!archive.cache) return;
    MediaArchiveCache::State& cached = *archive.cache->state;
    // Stamped after the write, since writing changes the stamp; the next load then finds a match
    // and need not read back what was just saved.
    const std::optional<FileStamp> stamp = stampOf(archive.url);
    const std::lock_guard guard(cached.mutex);
    cached.path = archive.url;
    cached.stamp = stamp;
    // Without a stamp the table could not be checked against the file, so the cache is emptied and
    // the next load reads.
    cached.entries = stamp ? std::make_shared<const ArchiveEntryTable>(std::move(entries)) : nullptr;
}

// The subtitle file written beside a media file: "clip.mp4" -> "clip.en.srt".
std::filesystem::path sidecarPath(const std::filesystem::path& output, const MediaOutput& choice) {
    // The language and the format must both be set, as they are read without a check; measure
    // tests them before calling.
    std::filesystem::path sidecar = output;
    sidecar.replace_extension(*choice.subtitleLanguage + "." + std::string(rawValue(*choice.subtitleFormat)));
    return sidecar;
}

// A job without a choice counts as one with the default choice, both in its identity and in
// hasSameOutput.
MediaOutput outputOrDefault(const std::optional<MediaOutput>& output) { return output.value_or(MediaOutput{}); }

Selection selectionOrDefault(const std::optional<Selection>& selection) {
    return selection.value_or(Selection{Selection::Mode::best, std::nullopt, std::nullopt});
}

// The extension of a file name without its dot; "" for none.
std::string pathExtension(const std::string& name) {
    // "a.tar.gz" gives "gz"; a name such as ".profile" has no extension for std::filesystem and
    // gives "".
    std::string extension = std::filesystem::path(name).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

std::optional<MediaArchive::Entry> lookUp(const MediaArchive& archive, const CaptureJob& job) {
    const std::shared_ptr<const ArchiveEntryTable> entries = load(archive);
    if (auto found = entries->find(archiveIdentity(job))) return found;

    // A browser-routed file may have been recorded before its browser name
    // was known; it is the same download when the recorded file has that name.
    if (!job.suggestedFilename || job.kind != MediaKind::file ||
        Completeness::isUniqueVideoKey(Completeness::libraryKey(job.pageUrl)))
        return std::nullopt;
    // The page was checked above because, without a name, a page of one known video would put its
    // key in place of the source link. Here the identity still starts from the source link, so
    // only an entry for the same link and choices can be found.
    CaptureJob unnamed = job;
    unnamed.suggestedFilename.reset();
    std::optional<MediaArchive::Entry> kept = entries->find(archiveIdentity(unnamed));
    if (!kept) return std::nullopt;
    std::optional<std::string> recorded;
    if (!kept->artifacts.empty()) {
        // The first artifact is the media file itself, as measure lists it before the subtitles.
        recorded = kept->artifacts.front().path;
    } else {
        recorded = kept->historicalPath;
    }
    if (!recorded) return std::nullopt;

    // A name chosen in the destination replaces the browser's but takes over its extension: "talk"
    // with a suggested "video.mp4" is expected as "talk.mp4".
    std::string expected = *job.suggestedFilename;
    if (job.destination && job.destination->filename) {
        expected = *job.destination->filename;
        if (auto extension = pathExtension(*job.suggestedFilename); !extension.empty()) expected += "." + extension;
    }
    if (std::filesystem::path(*recorded).filename().string() != expected) return std::nullopt;
    return kept;
}

}  // namespace

MediaArchive MediaArchive::besideJobsFile(const std::filesystem::path& jobsFile) {
    std::filesystem::path archive = jobsFile;
    // "jobs.json" becomes "jobs.archive.json" in the same folder.
    archive.replace_extension("archive.json");
    return MediaArchive{archive};
}

// Reads in chunks of a fixed size, so memory use does not grow with the file. Failures to open or
// read throw std::system_error, which verifiedOutput takes as not verified.
std::string MediaArchive::digest(const std::filesystem::path& path) {
    ReadDescriptor file(path);
    Sha256 hash;
    std::vector<char> buffer(MediaArchiveLimits::digestChunkBytes);
    while (std::size_t n = file.read(buffer.data(), buffer.size(), path)) hash.update(buffer.data(), n);
    return hash.finishHex();
}

void MediaArchive::record(const CaptureJob& job, const std::filesystem::path& output) const {
    record(job, measure(job, output));
}

std::vector<MediaArchive::Artifact> MediaArchive::measure(const CaptureJob& job, const std::filesystem::path& output,
                                                          ArtifactDigestCache* cache) {
    // The media file must stay first: lookups and verifiedOutput take the front artifact as the
    // output. A subtitle file is expected only when both language and format are chosen.
    std::vector<std::filesystem::path> files{output};
    if (job.output && job.output->subtitleLanguage && job.output->subtitleFormat)
        files.push_back(sidecarPath(output, *job.output));

    std::vector<Artifact> artifacts;
    for (const auto& file : files) {
        std::error_code error;
        auto attributes = readFileAttributes(file, error);
        if (!attributes) {
            // A file that is not there is reported as a missing output; other failures, such as a
            // denied permission, keep their system error.
            if (error.value() == ENOENT) throw EngineError::http(missingOutputMessage);
            throw std::system_error(error, "attributes of " + file.string());
        }
        // The size is stored as a signed 64-bit number, hence the upper limit before the cast
        // below.
        if (attributes->type != FileAttributes::Type::regular || !attributes->size || *attributes->size == 0 ||
            *attributes->size > static_cast<std::uint64_t>(INT64_MAX))
            throw EngineError::http(missingOutputMessage);
        artifacts.push_back(Artifact{file.string(), static_cast<std::int64_t>(*attributes->size),
                                     cache ? cache->digest(file, *attributes) : digest(file)});
    }
    return artifacts;
}

void MediaArchive::record(const CaptureJob& job, std::vector<Artifact> artifacts) const {
    recordAll({{job, std::move(artifacts)}});
}

// The whole batch costs one load and one save. If the load throws, nothing is written and the file
// keeps its entries.
void MediaArchive::recordAll(std::vector<std::pair<CaptureJob, std::vector<Artifact>>> records) const {
    if (records.empty()) return;
    const std::shared_ptr<const ArchiveEntryTable> loaded = load(*this);
    // The loaded table may be shared with the cache and other readers, so changes go into a copy.
    ArchiveEntryTable::Builder entries(*loaded);
    for (auto& [job, artifacts] : records) {
        std::string identity = archiveIdentity(job);
        entries.put(identity, Entry{identity, std::move(artifacts), std::nullopt});
    }
    save(*this, std::move(entries).build());
}

std::optional<MediaArchive::Entry> MediaArchive::entry(const CaptureJob& job) const { return lookUp(*this, job); }

std::optional<std::filesystem::path> MediaArchive::verifiedOutput(const CaptureJob& job,
                                                                  ArtifactDigestCache* cache) const {
    std::optional<Entry> found;
    try {
        found = entry(job);
    } catch (const std::exception&) {
        // An archive that cannot be read proves nothing, so the job counts as not verified instead
        // of failing.
        return std::nullopt;
    }
    // An entry with only a historical path has no size or digest to compare, so it never verifies.
    if (!found || found->artifacts.empty()) return std::nullopt;
    for (const auto& artifact : found->artifacts) {
        std::error_code error;
        // Type and size are compared first, so a file that was removed or cut short is turned down
        // without hashing it. One artifact that differs, subtitles included, rejects the whole
        // entry.
        auto attributes = readFileAttributes(artifact.path, error);
        if (!attributes || attributes->type != FileAttributes::Type::regular || !attributes->size ||
            *attributes->size != static_cast<std::uint64_t>(artifact.bytes))
            return std::nullopt;
        try {
            const std::string sha256 = cache ? cache->digest(artifact.path, *attributes) : digest(artifact.path);
            if (sha256 != artifact.sha256) return std::nullopt;
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }
    return std::filesystem::path(found->artifacts.front().path);
}

// True only when the recorded file belonged to this folder and is known to be gone; any doubt on
// the way gives false.
bool MediaArchive::missingOriginal(const CaptureJob& job, const std::filesystem::path& folder) const {
    std::optional<Entry> found;
    try {
        found = entry(job);
    } catch (const std::exception&) {
        return false;
    }
    if (!found) return false;
    std::optional<std::string> recorded;
    if (!found->artifacts.empty()) {
        recorded = found->artifacts.front().path;
    } else {
        recorded = found->historicalPath;
    }
    if (!recorded) return false;

    std::error_code error;
    // weakly_canonical also works when the end of the path no longer exists. The result is
    // compared as text, so the caller must pass the folder in canonical form as well.
    std::filesystem::path recordedFolder =
        std::filesystem::weakly_canonical(std::filesystem::path(*recorded).parent_path().lexically_normal(), error);
    if (error || recordedFolder.string() != folder.string()) return false;
    if (readFileAttributes(*recorded, error)) return false;
    // Only "no such file" proves the file is gone; a denied permission, for example, does not.
    return error.value() == ENOENT;
}

void MediaArchive::rememberVerifiedRows(const std::vector<std::pair<CaptureJob, std::string>>& rows) const {
    std::vector<std::pair<std::string, std::string>> identities;
    identities.reserve(rows.size());
    for (const auto& [job, path] : rows) identities.emplace_back(archiveIdentity(job), path);
    rememberVerifiedIdentities(identities);
}

std::function<bool(std::string_view identity)> MediaArchive::knownIdentities() const {
    // The function keeps the table loaded now, so it stays usable on its own but does not see
    // entries saved later. A load error is thrown here, not when the function is called.
    return [entries = load(*this)](std::string_view identity) { return entries->contains(identity); };
}

void MediaArchive::rememberVerifiedIdentities(const std::vector<std::pair<std::string, std::string>>& rows) const {
    if (rows.empty()) return;
    const std::shared_ptr<const ArchiveEntryTable> loaded = load(*this);
    ArchiveEntryTable::Builder entries(*loaded);
    std::unordered_set<std::string_view> taken;
    bool added = false;
    // Going backwards lets the last row of an identity win: from (a, p1), (b, p2), (a, p3), a gets
    // p3. Identities already in the archive are left alone, so measured artifacts are not replaced
    // by a bare path.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (loaded->contains(it->first) || !taken.insert(it->first).second) continue;
        entries.put(it->first, Entry{it->first, {}, it->second});
        added = true;
    }
    // Nothing new means no rewrite of the file.
    if (added) save(*this, std::move(entries).build());
}

// Starts with a fresh ArchiveIdentities each time; a caller with many jobs gains by keeping one
// object and calling `of` on it.
std::string archiveIdentity(const CaptureJob& job) { return ArchiveIdentities{}.of(job); }

// The hash covers the link or video key, output, selection, destination and suggested name, in
// this order. Changing a part, its order or its JSON form changes the identities, and entries
// already recorded would no longer be found.
std::string ArchiveIdentities::of(const CaptureJob& job) {
    const std::string pageKey = Completeness::libraryKey(job.pageUrl);
    // For an unnamed job on a page of one known video the page key stands in for the source link,
    // so the same video is found again even when its media link differs.
    std::string text = !job.suggestedFilename && Completeness::isUniqueVideoKey(pageKey) ? pageKey : job.source.url;
    Choices choices{outputOrDefault(job.output), selectionOrDefault(job.selection), job.destination};
    // Jobs in a row often share their choices, so the JSON text is rebuilt only when they differ
    // from the last job's. This changes members, so one object must not be used by two threads at
    // once.
    if (last_ != choices) {
        lastText_ = canonicalJson(Json(choices.output));
        lastText_ += canonicalJson(Json(choices.selection));
        if (choices.destination) lastText_ += canonicalJson(Json(*choices.destination));
        last_ = std::move(choices);
    }
    text += lastText_;
    if (job.suggestedFilename) text += canonicalJson(Json(*job.suggestedFilename));
    return sha256Hex(text);
}

// With no other job, the comparison is with the defaults and no suggested name. The destination is
// not compared, although it is part of the identity.
bool hasSameOutput(const CaptureJob& job, const std::optional<CaptureJob>& other) {
    const std::optional<MediaOutput> otherOutput = other ? other->output : std::nullopt;
    const std::optional<Selection> otherSelection = other ? other->selection : std::nullopt;
    const std::optional<std::string> otherName = other ? other->suggestedFilename : std::nullopt;
    return outputOrDefault(job.output) == outputOrDefault(otherOutput) &&
           selectionOrDefault(job.selection) == selectionOrDefault(otherSelection) &&
           job.suggestedFilename == otherName;
}

void to_json(Json& j, const MediaArchive::Artifact& artifact) {
    j = Json::object();
    jsonfields::put(j, "path", artifact.path);
    jsonfields::put(j, "bytes", artifact.bytes);
    jsonfields::put(j, "sha256", artifact.sha256);
}

void from_json(const Json& j, MediaArchive::Artifact& artifact) {
    requireObject(j, "MediaArchive.Artifact");
    artifact = MediaArchive::Artifact{jsonfields::required<std::string>(j, "path"),
                                      jsonfields::required<std::int64_t>(j, "bytes"),
                                      jsonfields::required<std::string>(j, "sha256")};
}

void to_json(Json& j, const MediaArchive::Entry& entry) {
    j = Json::object();
    jsonfields::put(j, "identity", entry.identity);
    Json list = Json::array();
    for (const auto& artifact : entry.artifacts) list.push_back(artifact);
    // Written even when the list is empty, because reading an entry requires "artifacts".
    j["artifacts"] = std::move(list);
    jsonfields::putOptional(j, "historicalPath", entry.historicalPath);
}

void from_json(const Json& j, MediaArchive::Entry& entry) {
    requireObject(j, "MediaArchive.Entry");
    // Decoded aside first, so a missing or mistyped field throws before the caller's entry is
    // touched.
    MediaArchive::Entry decoded;
    decoded.identity = jsonfields::required<std::string>(j, "identity");
    decoded.artifacts = jsonfields::required<std::vector<MediaArchive::Artifact>>(j, "artifacts");
    decoded.historicalPath = jsonfields::optional<std::string>(j, "historicalPath");
    entry = std::move(decoded);
}

}  // namespace tavro
