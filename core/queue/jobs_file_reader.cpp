/*
 * Turns a JSON array of job rows into a row list plus the SHA-256 and byte count of the same
 * bytes, in one pass. Both entry points supply a block source to decodeStream, which hashes each
 * block and feeds it to RowSplitter. The splitter emits the text of each closed row, which is
 * decoded at once on the calling thread or gathered into batches for RowDecoders. Input must end
 * with an empty block; only then is the array checked for completeness and the decoded batches
 * joined in file order. Malformed input surfaces as JobsFileDecodeError, failed file access as
 * QueueFileReadError.
 */
#include "core/queue/jobs_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/queue/jobs_file.h"
#include "core/queue/queue_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts the top-level array into the texts of its elements as bytes arrive.
class RowSplitter {
public:
    explicit RowSplitter(std::function<void(std::string&&)> emit) : emit_(std::move(emit)) {}

    // Blocks may end anywhere, even inside a string or right after a backslash, because all
    // parsing state lives in members. Only the array's outer structure is checked here; what
    // stands inside a row is left to the JSON parser.
    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            switch (phase_) {
                case Phase::beforeArray:
                    if (isSpace(c)) break;
                    if (c != '[') throw JobsFileDecodeError("the job file is not a JSON array");
                    phase_ = Phase::firstElement;
                    break;
                case Phase::firstElement:
                case Phase::nextElement:
                    if (isSpace(c)) break;
                    // An end is accepted only before the first row: "[]" is an empty list, while
                    // "[{},]" arrives here in nextElement and fails as a row that is not an
                    // object.
                    if (c == ']' && phase_ == Phase::firstElement) {
                        phase_ = Phase::done;
                        break;
                    }
                    if (c != '{') throw JobsFileDecodeError("a row of the job file is not an object");
                    phase_ = Phase::inElement;
                    depth_ = 0;
                    // The opening brace itself goes through scan, which raises depth_ from 0 to 1.
                    // The index returned is the last byte used, so the loop's own increment moves
                    // on to the byte after it.
                    i = scan(bytes, i);
                    break;
                case Phase::inElement:
                    i = scan(bytes, i);
                    break;
                case Phase::afterElement:
                    if (isSpace(c)) break;
                    if (c == ',') {
                        phase_ = Phase::nextElement;
                    } else if (c == ']') {
                        phase_ = Phase::done;
                    } else {
                        throw JobsFileDecodeError("the job file's rows are not separated by commas");
                    }
                    break;
                case Phase::done:
                    if (!isSpace(c)) throw JobsFileDecodeError("the job file goes on after its array");
                    break;
            }
        }
    }

    // Must be called after the last block, since feed cannot tell a cut file from one with more to
    // come. Empty or blank input fails here too, as no array ever began.
    void finish() const {
        if (phase_ != Phase::done) throw JobsFileDecodeError("the job file ends early");
    }

private:
    enum class Phase { beforeArray, firstElement, inElement, nextElement, afterElement, done };

    // Scans element bytes from `from`; returns the index of the last byte
    // consumed. Emits the element when it closes.
    std::size_t scan(std::string_view bytes, std::size_t from) {
        std::size_t i = from;
        for (; i < bytes.size(); ++i) {
            const char c = bytes[i];
            // Brackets inside strings must not count: in {"a":"}"} the first closing brace is
            // skipped and the second takes depth_ from 1 to 0. The escape flag keeps \" from
            // ending the string.
            if (inString_) {
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    inString_ = false;
                }
                continue;
            }
            if (c == '"') {
                // Depth counts braces and brackets alike without matching their kinds, so {"a":1]
                // closes as a row here and is then rejected by parseJson.
                inString_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                if (--depth_ == 0) {
                    current_.append(bytes.data() + from, i + 1 - from);
                    emit_(std::move(current_));
                    // A moved-from string has an unspecified value, so it is emptied before the
                    // next row is gathered.
                    current_.clear();
                    phase_ = Phase::afterElement;
                    return i;
                }
            }
        }
        // The row goes on in the next block: its bytes so far are kept, and returning the last
        // index ends feed's loop.
        current_.append(bytes.data() + from, bytes.size() - from);
        return bytes.size() - 1;
    }

    std::function<void(std::string&&)> emit_;
    Phase phase_ = Phase::beforeArray;
    std::string current_;
    long depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
};

// Parser and field errors alike become JobsFileDecodeError, so callers see one type for a bad row.
JobSummary decodeSummary(const std::string& text) {
    try {
        return parseJson(text).get<JobSummary>();
    } catch (const std::exception& error) {
        throw JobsFileDecodeError(error.what());
    }
}

JobRowPtr decodeRow(const std::string& text) { return makeJobRow(decodeSummary(text)); }

// A batch's rows packed into one shared block (see packTogether).
std::vector<JobRowPtr> decodeBatch(const std::vector<std::string>& texts) {
    std::vector<JobSummary> summaries;
    summaries.reserve(texts.size());
    for (const auto& text : texts) summaries.push_back(decodeSummary(text));
    std::vector<PackedJobSummary> packed = PackedJobSummary::packTogether(summaries);
    summaries = {};
    std::vector<JobRowPtr> rows;
    rows.reserve(packed.size());
    for (auto& row : packed) rows.push_back(std::make_shared<const JobRow>(std::move(row), std::string_view()));
    return rows;
}

// Decodes batches of row texts on a few threads, keeping their order.
class RowDecoders {
public:
    explicit RowDecoders(unsigned threads) {
        // Workers start in the constructor body, after every member they use has been constructed.
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~RowDecoders() { stop(); }

    // Waits while enough batches are waiting already.
    void add(std::vector<std::string> batch) {
        std::unique_lock lock(mutex_);
        // Bounds the undecoded text held in memory: with 4 workers, the reader pauses once 8
        // batches wait. A failure also ends the wait, as no worker may be left to make room.
        room_.wait(lock, [&] { return waiting_.size() < 2 * workers_.size() || failure_; });
        if (failure_) return;
        // The slot is reserved in file order under the lock, so batches may finish in any order
        // and still land in place.
        const std::size_t index = decoded_.size();
        decoded_.emplace_back();
        waiting_.push_back({index, std::move(batch)});
        ready_.notify_one();
    }

    // Every row in order; rethrows the first failure.
    std::vector<JobRowPtr> finish() {
        // After the join no worker is running, so the results and failure are read without the
        // lock. No batch may be added afterwards.
        stop();
        if (failure_) std::rethrow_exception(failure_);
        std::size_t total = 0;
        for (const auto& batch : decoded_) total += batch.size();
        std::vector<JobRowPtr> rows;
        rows.reserve(total);
        for (auto& batch : decoded_) rows.insert(rows.end(), batch.begin(), batch.end());
        return rows;
    }

private:
    struct Batch {
        std::size_t index;
        std::vector<std::string> texts;
    };

    void stop() {
        {
            const std::lock_guard guard(mutex_);
            // Set under the lock so that a worker cannot miss it between testing its condition and
            // going to sleep.
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }

    void work() {
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
                // Stopping alone does not end a worker: batches still queued are decoded first.
                if (waiting_.empty()) return;
                batch = std::move(waiting_.front());
                waiting_.pop_front();
            }
            room_.notify_one();
            std::vector<JobRowPtr> rows;
            try {
                rows = decodeBatch(batch.texts);
            } catch (...) {
                const std::lock_guard guard(mutex_);
                if (!failure_) failure_ = std::current_exception();
                // The result is lost already, so queued batches are dropped and a reader blocked
                // in add is released.
                waiting_.clear();
                room_.notify_all();
                return;
            }
            const std::lock_guard guard(mutex_);
            decoded_[batch.index] = std::move(rows);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Batch> waiting_;
    std::deque<std::vector<JobRowPtr>> decoded_;
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Feeds `read` blocks through the splitter into decoders or directly.
template <typename ReadBlock>
JobsFileContents decodeStream(ReadBlock readBlock, bool threaded) {
    Sha256 hash;
    JobsFileContents contents;
    std::vector<JobRowPtr> inline_;
    std::optional<RowDecoders> decoders;
    // hardware_concurrency may answer 0, which would leave add waiting forever; the clamp turns 0
    // into 1 and 8 into 4.
    if (threaded) decoders.emplace(std::clamp(std::thread::hardware_concurrency(), 1u, JobsFileReading::maxThreads));
    std::vector<std::string> batch;
    RowSplitter splitter([&](std::string&& text) {
        if (!decoders) {
            inline_.push_back(decodeRow(text));
            return;
        }
        batch.push_back(std::move(text));
        if (batch.size() == JobsFileReading::rowsPerBatch) {
            decoders->add(std::move(batch));
            batch.clear();
        }
    });
    for (;;) {
        const std::string_view block = readBlock();
        if (block.empty()) break;
        hash.update(block);
        contents.bytes += block.size();
        splitter.feed(block);
    }
    // A throw here or in the loop still joins the workers, through the destructor of decoders.
    splitter.finish();
    if (decoders) {
        // The last batch is usually short: 600 rows make batches of 256, 256 and 88.
        if (!batch.empty()) decoders->add(std::move(batch));
        contents.rows = JobRowList(decoders->finish());
    } else {
        contents.rows = JobRowList(inline_);
    }
    contents.digest = hash.finishHex();
    return contents;
}

}  // namespace

std::optional<JobsFileContents> readJobsFile(const std::filesystem::path& path) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw QueueFileReadError(path, errno);
    }
    const FileDescriptor file(raw);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw QueueFileReadError(path, errno);
    // A directory or other non-regular file is reported as a read error rather than as a missing
    // library.
    if (!S_ISREG(info.st_mode)) throw QueueFileReadError(path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

    std::vector<char> buffer(JobsFileReading::blockBytes);
    // The size only chooses the decoding mode; reading goes on until read returns 0.
    const bool threaded = static_cast<std::uint64_t>(info.st_size) >= JobsFileReading::threadedFromBytes;
    return decodeStream(
        [&]() -> std::string_view {
            for (;;) {
                const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
                // The view points into the reused buffer and holds only until the next read, so
                // the splitter copies what it keeps.
                if (n >= 0) return std::string_view(buffer.data(), static_cast<std::size_t>(n));
                if (errno != EINTR) throw QueueFileReadError(path, errno);
            }
        },
        threaded);
}

JobsFileContents decodeJobsFileContents(std::string_view bytes) {
    bool given = false;
    return decodeStream(
        [&]() -> std::string_view {
            // The second call returns the empty block that ends the stream.
            if (given) return {};
            given = true;
            return bytes;
        },
        bytes.size() >= JobsFileReading::threadedFromBytes);
}

}  // namespace tavro
