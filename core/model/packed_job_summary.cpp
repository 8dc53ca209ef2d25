#include "core/model/packed_job_summary.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/util/string_keys.h"
#include "core/util/varint.h"

namespace tavro {
namespace {

// Every field of these records is packed below; a record that grows by a
// field must be packed here too, or the field would be lost silently.
static_assert(sizeof(JobSummary) == 1576, "JobSummary changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(CaptureJob) == 720, "CaptureJob changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(Source) == 184, "Source changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(Selection) == 64, "Selection changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(MediaOutput) == 64, "MediaOutput changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(DownloadDestination) == 88,
              "DownloadDestination changed: pack its new field in packed_job_summary.cpp");
static_assert(sizeof(ProducedOutput) == 72, "ProducedOutput changed: pack its new field in packed_job_summary.cpp");

// Every scalar of the row. The bytes keep its first eight bytes, then only
// the numbers that are present (see appendHead): a finished row has half of
// them, and a library keeps tens of thousands of finished rows.
struct Head {
    std::uint32_t presence = 0;
    std::uint8_t state = 0;
    std::uint8_t category = 0;
    std::uint8_t speedPreset = 0;  // 0: absent, else the value + 1
    std::uint8_t flags = 0;        // three optional booleans, two bits each
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0;
    std::int64_t segmentsDone = 0;
    std::int64_t segmentsTotal = 0;
    std::int64_t fileBytes = 0;
    std::int64_t bytesPerSecond = 0;
    std::int64_t scheduledStartAt = 0;
    double durationSeconds = 0;
    std::int32_t retryAttempt = 0;
    std::int32_t retryAttempts = 0;
};

enum PresenceBit : std::uint32_t {
    hasBytes = 1u << 0,
    hasTotalBytes = 1u << 1,
    hasSegmentsDone = 1u << 2,
    hasSegmentsTotal = 1u << 3,
    hasFileBytes = 1u << 4,
    hasBytesPerSecond = 1u << 5,
    hasScheduledStartAt = 1u << 6,
    hasDuration = 1u << 7,
    hasCaptureBit = 1u << 8,
    hasFailedOutputsBit = 1u << 9,
    hasRetrying = 1u << 10,
    // Some of the row's texts lie in rows packed before it into the same
    // block (see BlockTexts).
    hasBlockTextsBit = 1u << 11,
};

static_assert(sizeof(Head) == 80, "the head has no padding, so equal rows pack to equal bytes");

// The head's part that is always kept: the presence bits and four bytes.
constexpr std::size_t fixedHeadBytes = 8;

// The head's numbers in the order they are kept, each eight bytes (the
// retry pair as one) and kept only when its presence bit is set.
struct HeadNumber {
    PresenceBit bit;
    std::size_t offset;
};
constexpr HeadNumber headNumbers[] = {
    {hasBytes, offsetof(Head, bytes)},
    {hasTotalBytes, offsetof(Head, totalBytes)},
    {hasSegmentsDone, offsetof(Head, segmentsDone)},
    {hasSegmentsTotal, offsetof(Head, segmentsTotal)},
    {hasFileBytes, offsetof(Head, fileBytes)},
    {hasBytesPerSecond, offsetof(Head, bytesPerSecond)},
    {hasScheduledStartAt, offsetof(Head, scheduledStartAt)},
    {hasDuration, offsetof(Head, durationSeconds)},
    {hasRetrying, offsetof(Head, retryAttempt)},
};
static_assert(offsetof(Head, retryAttempts) == offsetof(Head, retryAttempt) + 4, "the retry pair is kept as one");

constexpr std::size_t largestHeadBytes = fixedHeadBytes + 8 * std::size(headNumbers);

std::size_t keptHeadBytes(std::uint32_t presence) {
    std::size_t size = fixedHeadBytes;
    for (const HeadNumber& number : headNumbers)
        if (presence & number.bit) size += 8;
    return size;
}

// Writes the head as the bytes keep it into `out` (room for
// largestHeadBytes); returns how many bytes it took.
std::size_t writeHead(const Head& head, char* out) {
    const char* raw = reinterpret_cast<const char*>(&head);
    std::memcpy(out, raw, fixedHeadBytes);
    std::size_t at = fixedHeadBytes;
    for (const HeadNumber& number : headNumbers) {
        if (!(head.presence & number.bit)) continue;
        std::memcpy(out + at, raw + number.offset, 8);
        at += 8;
    }
    return at;
}

// An absent number reads 0, so equal rows pack to equal bytes.
Head readHead(const char* bytes) {
    Head head;
    char* raw = reinterpret_cast<char*>(&head);
    std::memcpy(raw, bytes, fixedHeadBytes);
    std::size_t at = fixedHeadBytes;
    for (const HeadNumber& number : headNumbers) {
        if (!(head.presence & number.bit)) continue;
        std::memcpy(raw + number.offset, bytes + at, 8);
        at += 8;
    }
    return head;
}

// Where the head keeps a download's progress counters; packing, unpacking
// and a progress update all read and write them through these two. An
// absent counter reads 0, so equal rows pack to equal bytes.
PackedJobSummary::Progress progressIn(const Head& head) {
    const auto get = [&](PresenceBit bit, std::int64_t value) {
        return (head.presence & bit) ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    PackedJobSummary::Progress progress;
    progress.bytes = get(hasBytes, head.bytes);
    progress.totalBytes = get(hasTotalBytes, head.totalBytes);
    progress.segmentsDone = get(hasSegmentsDone, head.segmentsDone);
    progress.segmentsTotal = get(hasSegmentsTotal, head.segmentsTotal);
    progress.bytesPerSecond = get(hasBytesPerSecond, head.bytesPerSecond);
    if (head.presence & hasRetrying)
        progress.retrying = JobSummary::RetryAttempt{head.retryAttempt, head.retryAttempts};
    return progress;
}

void putProgress(Head& head, const PackedJobSummary::Progress& progress) {
    const auto mark = [&](bool present, PresenceBit bit) {
        head.presence = present ? (head.presence | bit) : (head.presence & ~static_cast<std::uint32_t>(bit));
    };
    const auto put = [&](const std::optional<std::int64_t>& value, std::int64_t& into, PresenceBit bit) {
        into = value.value_or(0);
        mark(value.has_value(), bit);
    };
    put(progress.bytes, head.bytes, hasBytes);
    put(progress.totalBytes, head.totalBytes, hasTotalBytes);
    put(progress.segmentsDone, head.segmentsDone, hasSegmentsDone);
    put(progress.segmentsTotal, head.segmentsTotal, hasSegmentsTotal);
    put(progress.bytesPerSecond, head.bytesPerSecond, hasBytesPerSecond);
    head.retryAttempt = progress.retrying ? progress.retrying->attempt : 0;
    head.retryAttempts = progress.retrying ? progress.retrying->attempts : 0;
    mark(progress.retrying.has_value(), hasRetrying);
}

// The same counters in an unpacked row.
void putProgress(JobSummary& row, const PackedJobSummary::Progress& progress) {
    row.bytes = progress.bytes;
    row.totalBytes = progress.totalBytes;
    row.segmentsDone = progress.segmentsDone;
    row.segmentsTotal = progress.segmentsTotal;
    row.bytesPerSecond = progress.bytesPerSecond;
    row.retrying = progress.retrying;
}

// Two bits per optional boolean: 0 absent, 1 false, 2 true.
enum FlagShift : unsigned { verifiedShift = 0, waitingShift = 2, hadScheduledShift = 4 };

std::uint8_t flagOf(const std::optional<bool>& value) { return value ? (*value ? 2 : 1) : 0; }
std::optional<bool> flagValue(std::uint8_t flags, unsigned shift) {
    switch ((flags >> shift) & 3u) {
        case 1: return false;
        case 2: return true;
        default: return std::nullopt;
    }
}

// The row's top-level texts, in packing order. Texts of the nested records
// that repeat one of these (the capture's id, title, links, queue and
// category usually do) are packed as a reference to it.
enum TextIndex : std::size_t {
    jobIdText,
    pathText,
    titleText,
    messageText,
    sourceURLText,
    pageURLText,
    thumbnailText,
    scheduleIdText,
    queueIdText,
    categoryIdText,
    revisionText,
    admittedFolderText,
    textCount,
};

// A text's tag: 0 absent, 1 a reference (the index follows), 2 a prefix of
// a top-level text and then bytes of its own (the index, the prefix's length,
// the bytes' length and the bytes follow), 3 a part of an earlier top-level
// text (the index, where the part begins and its length follow), 4 the text
// of a row packed before this one into the same block (how far back from
// this row's start it begins, and its length, follow), else the length + 5
// (the bytes follow).
constexpr std::uint64_t absentTag = 0;
constexpr std::uint64_t referenceTag = 1;
constexpr std::uint64_t prefixTag = 2;
constexpr std::uint64_t sliceTag = 3;
constexpr std::uint64_t blockTag = 4;
constexpr std::uint64_t literalBase = 5;

// A shared beginning shorter than this costs more to refer to than it saves.
constexpr std::size_t shortestSharedPrefix = 8;

// The texts that rows packed side by side into one block share, where each
// lies in the block: a restored library's captures carry the same browser
// (user agent, extra headers) row after row, and the block needs them once.
// A row of the block refers to an earlier row's text by how far back from
// its own start the text lies; the block is never split, so the text stays
// where it is for as long as the row does.
class BlockTexts {
public:
    std::optional<std::size_t> find(std::string_view text) const {
        const auto found = at_.find(text);
        if (found == at_.end()) return std::nullopt;
        return found->second;
    }
    void add(std::string_view text, std::size_t at) { at_.try_emplace(std::string(text), at); }

    // Where the row being packed begins in the block.
    std::size_t rowStart = 0;

private:
    StringKeyMap<std::size_t> at_;
};

// The top-level texts the quick reads hand out as views of the bytes: they
// are always packed whole.
constexpr bool readInPlace(std::size_t index) {
    return index == jobIdText || index == titleText || index == pathText || index == messageText ||
           index == scheduleIdText || index == queueIdText || index == categoryIdText;
}

class Writer {
public:
    explicit Writer(const Head& head, BlockTexts* block = nullptr) : block_(block) {
        char bytes[largestHeadBytes];
        out_.assign(bytes, writeHead(head, bytes));
    }

    void varint(std::uint64_t value) { appendVarint(out_, value); }
    void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    template <typename Number>
    void fixed(Number value) {
        char raw[sizeof(Number)];
        std::memcpy(raw, &value, sizeof(Number));
        out_.append(raw, sizeof(Number));
    }
    void optionalInt(const std::optional<std::int64_t>& value) {
        byte(value ? 1 : 0);
        if (value) fixed(*value);
    }

    // A top-level text: remembered so nested texts can refer to it. One the
    // quick reads never hand out may be packed as the beginning it shares
    // with an earlier candidate (a file in the row's folder, a revision
    // named after its row) and the rest.
    void topText(std::optional<std::string_view> value, std::size_t index,
                 std::initializer_list<std::size_t> prefixCandidates = {}) {
        if (readInPlace(index) || !value || !sharedPrefix(*value, prefixCandidates)) literal(value);
        top_[index] = value;
    }
    void topText(const std::string& value, std::size_t index) { topText(std::optional<std::string_view>(value), index); }
    // A text the quick reads hand out that usually lies within an earlier
    // one they hand out too (a title within its file's name): packed as
    // that part of it, which a view shows as well as the text's own bytes.
    void viewedText(std::string_view value, std::size_t index, std::size_t within) {
        top_[index] = value;
        const std::size_t at =
            value.size() < shortestSharedPrefix || !top_[within] ? std::string_view::npos : top_[within]->find(value);
        if (at == std::string_view::npos) {
            literal(value);
            return;
        }
        varint(sliceTag);
        varint(within);
        varint(at);
        varint(value.size());
    }
    void topText(const std::optional<std::string>& value, std::size_t index,
                 std::initializer_list<std::size_t> prefixCandidates = {}) {
        topText(value ? std::optional<std::string_view>(*value) : std::nullopt, index, prefixCandidates);
    }
    // A nested text: a reference when it equals one of the candidates, else
    // the beginning it shares with one of them and the rest.
    void text(const std::optional<std::string_view>& value, std::initializer_list<std::size_t> candidates = {}) {
        if (value && !value->empty()) {
            for (const std::size_t index : candidates) {
                if (top_[index] && *top_[index] == *value) {
                    varint(referenceTag);
                    varint(index);
                    return;
                }
            }
            if (sharedPrefix(*value, candidates)) return;
        }
        literal(value);
    }
    void text(const std::string& value, std::initializer_list<std::size_t> candidates = {}) {
        text(std::optional<std::string_view>(value), candidates);
    }
    void text(const std::optional<std::string>& value, std::initializer_list<std::size_t> candidates = {}) {
        text(value ? std::optional<std::string_view>(*value) : std::nullopt, candidates);
    }
    // A nested text that rows packed side by side often share: a reference
    // to where an earlier row of the block holds it, else the text, which
    // later rows of the block may then refer to.
    void blockText(const std::string& value) {
        if (!block_ || value.size() < shortestSharedPrefix) {
            text(value);
            return;
        }
        if (const auto at = block_->find(value)) {
            varint(blockTag);
            varint(block_->rowStart - *at);
            varint(value.size());
            usedBlock_ = true;
            return;
        }
        varint(value.size() + literalBase);
        block_->add(value, block_->rowStart + out_.size());
        out_.append(value);
    }

    // The packed bytes, marked when they refer to texts of earlier rows.
    std::string take() {
        if (usedBlock_) {
            std::uint32_t presence = 0;
            std::memcpy(&presence, out_.data(), sizeof presence);
            presence |= hasBlockTextsBit;
            std::memcpy(out_.data(), &presence, sizeof presence);
        }
        return std::move(out_);
    }

private:
    // Writes `value` as the longest beginning it shares with one of the
    // candidates (top-level texts already written), followed by the rest;
    // false (nothing written) when no beginning is long enough to be worth it.
    bool sharedPrefix(std::string_view value, std::initializer_list<std::size_t> candidates) {
        if (value.size() < shortestSharedPrefix) return false;
        std::size_t best = 0;
        std::size_t from = textCount;
        for (const std::size_t index : candidates) {
            if (!top_[index]) continue;
            const std::string_view other = *top_[index];
            const std::size_t limit = std::min(other.size(), value.size());
            std::size_t shared = 0;
            while (shared < limit && other[shared] == value[shared]) ++shared;
            if (shared > best) {
                best = shared;
                from = index;
            }
        }
        if (best < shortestSharedPrefix) return false;
        varint(prefixTag);
        varint(from);
        varint(best);
        varint(value.size() - best);
        out_.append(value.data() + best, value.size() - best);
        return true;
    }

    void literal(const std::optional<std::string_view>& value) {
        if (!value) {
            varint(absentTag);
            return;
        }
        varint(value->size() + literalBase);
        out_.append(value->data(), value->size());
    }
    void literal(const std::optional<std::string>& value) {
        literal(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }

    std::string out_;
    std::array<std::optional<std::string_view>, textCount> top_{};
    BlockTexts* block_;
    bool usedBlock_ = false;
};

class Reader {
public:
    // `before`: how many bytes of the row's block lie before the row, which
    // its texts may refer to.
    Reader(const char* data, std::size_t size, std::size_t before = 0)
        : end_(data + size), begin_(data), before_(before) {
        std::uint32_t presence = 0;
        std::memcpy(&presence, data, sizeof presence);
        at_ = data + keptHeadBytes(presence);
    }

    std::uint64_t varint() {
        if (const auto value = readVarint(at_, end_)) return *value;
        throw std::logic_error("packed job row has a cut or bad number");
    }
    std::uint8_t byte() {
        if (at_ == end_) throw std::logic_error("packed job row ends early");
        return static_cast<std::uint8_t>(*at_++);
    }
    template <typename Number>
    Number fixed() {
        if (static_cast<std::size_t>(end_ - at_) < sizeof(Number)) throw std::logic_error("packed job row ends early");
        Number value;
        std::memcpy(&value, at_, sizeof(Number));
        at_ += sizeof(Number);
        return value;
    }
    std::optional<std::int64_t> optionalInt() {
        if (byte() == 0) return std::nullopt;
        return fixed<std::int64_t>();
    }

    // A top-level text the quick reads hand out: whole, or a part of an
    // earlier one of them; never packed as a prefix.
    std::optional<std::string_view> topText(std::size_t index) {
        const std::uint64_t tag = varint();
        if (tag == absentTag) return top_[index] = std::nullopt;
        if (tag == referenceTag || tag == prefixTag) throw std::logic_error("packed job row has a shared quick text");
        if (tag == sliceTag) return top_[index] = slice();
        return top_[index] = bytes(tag - literalBase);
    }
    // A top-level text read into the row being unpacked, which later texts
    // may then refer to.
    void topTextInto(std::size_t index, std::optional<std::string>& into) {
        into = owned();
        top_[index] = into ? std::optional<std::string_view>(*into) : std::nullopt;
    }
    void topTextInto(std::size_t index, std::string& into) {
        std::optional<std::string> value = owned();
        const bool present = value.has_value();
        into = present ? std::move(*value) : std::string();
        top_[index] = present ? std::optional<std::string_view>(into) : std::nullopt;
    }
    // Steps over the top-level text at `index`, keeping a view of it when
    // it is one the quick reads hand out (a later one may be a part of it).
    void skipTopText(std::size_t index) {
        const std::uint64_t tag = varint();
        if (tag == referenceTag) {
            topIndex();
        } else if (tag == prefixTag) {
            topIndex();
            varint();
            bytes(varint());
        } else if (tag == sliceTag) {
            top_[index] = slice();
        } else if (tag != absentTag) {
            top_[index] = bytes(tag - literalBase);
        }
    }
    std::optional<std::string> optionalText() { return owned(); }
    std::string text() { return owned().value_or(std::string()); }

    // Skips to the text at `index` of the top-level texts.
    std::optional<std::string_view> topTextAt(std::size_t index) {
        for (std::size_t i = 0; i < index; ++i) skipTopText(i);
        return topText(index);
    }

    Head head() const { return readHead(begin_); }

private:
    // The next text, whole.
    std::optional<std::string> owned() {
        const std::uint64_t tag = varint();
        if (tag == absentTag) return std::nullopt;
        if (tag == referenceTag) {
            const auto& referred = top_[topIndex()];
            return referred ? std::optional<std::string>(std::string(*referred)) : std::nullopt;
        }
        if (tag == sliceTag) return std::string(slice());
        if (tag == blockTag) {
            const std::uint64_t back = varint();
            const std::uint64_t length = varint();
            if (back > before_ || length > back) throw std::logic_error("packed job row refers to no text");
            return std::string(begin_ - back, static_cast<std::size_t>(length));
        }
        if (tag == prefixTag) {
            const auto& referred = top_[topIndex()];
            const std::uint64_t shared = varint();
            const std::string_view rest = bytes(varint());
            if (!referred || referred->size() < shared) throw std::logic_error("packed job row refers to no text");
            std::string value;
            value.reserve(static_cast<std::size_t>(shared) + rest.size());
            value.append(referred->data(), static_cast<std::size_t>(shared));
            value.append(rest);
            return value;
        }
        return std::string(bytes(tag - literalBase));
    }

    // The part of an earlier top-level text that a slice tag names.
    std::string_view slice() {
        const auto& referred = top_[topIndex()];
        const std::uint64_t at = varint();
        const std::uint64_t length = varint();
        if (!referred || at > referred->size() || length > referred->size() - at)
            throw std::logic_error("packed job row refers to no text");
        return referred->substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    }

    std::uint64_t topIndex() {
        const std::uint64_t index = varint();
        if (index >= textCount) throw std::logic_error("packed job row refers to no text");
        return index;
    }
    std::string_view bytes(std::uint64_t length) {
        if (static_cast<std::uint64_t>(end_ - at_) < length) throw std::logic_error("packed job row ends early");
        const std::string_view value(at_, static_cast<std::size_t>(length));
        at_ += length;
        return value;
    }

    const char* at_;
    const char* end_;
    const char* begin_;
    std::size_t before_;
    std::array<std::optional<std::string_view>, textCount> top_{};
};

template <typename Enum>
std::uint8_t optionalEnum(const std::optional<Enum>& value) {
    return value ? static_cast<std::uint8_t>(static_cast<std::uint8_t>(*value) + 1) : 0;
}
template <typename Enum>
std::optional<Enum> optionalEnumValue(std::uint8_t raw) {
    if (raw == 0) return std::nullopt;
    return static_cast<Enum>(raw - 1);
}

void writeOutput(Writer& out, const std::optional<MediaOutput>& output) {
    out.byte(output ? 1 : 0);
    if (!output) return;
    out.byte(optionalEnum(output->audio));
    out.text(output->subtitleLanguage);
    out.byte(optionalEnum(output->subtitleFormat));
    out.byte(output->automaticSubtitles ? 1 : 0);
}

std::optional<MediaOutput> readOutput(Reader& in) {
    if (in.byte() == 0) return std::nullopt;
    MediaOutput output;
    output.audio = optionalEnumValue<MediaOutput::Audio>(in.byte());
    output.subtitleLanguage = in.optionalText();
    output.subtitleFormat = optionalEnumValue<MediaOutput::Subtitle>(in.byte());
    output.automaticSubtitles = in.byte() != 0;
    return output;
}

void writeDestination(Writer& out, const std::optional<DownloadDestination>& destination,
                      std::initializer_list<std::size_t> folderCandidates = {}) {
    out.byte(destination ? 1 : 0);
    if (!destination) return;
    out.text(destination->folder, folderCandidates);
    out.text(destination->filename);
    out.byte(static_cast<std::uint8_t>(destination->collision));
}

std::optional<DownloadDestination> readDestination(Reader& in) {
    if (in.byte() == 0) return std::nullopt;
    DownloadDestination destination;
    destination.folder = in.optionalText();
    destination.filename = in.optionalText();
    destination.collision = static_cast<DownloadDestination::Collision>(in.byte());
    return destination;
}

void writeCapture(Writer& out, const CaptureJob& job) {
    out.fixed(job.version);
    out.text(job.jobId, {jobIdText});
    out.byte(static_cast<std::uint8_t>(job.kind));
    out.text(job.pageUrl, {pageURLText, sourceURLText});
    out.text(job.pageTitle, {titleText});
    out.text(job.source.url, {sourceURLText, pageURLText});
    out.text(job.source.referrer, {pageURLText});
    out.blockText(job.source.userAgent);
    out.blockText(job.source.cookie);
    out.varint(job.source.extraHeaders.size());
    for (const auto& [name, value] : job.source.extraHeaders) {
        out.blockText(name);
        out.blockText(value);
    }
    out.byte(flagOf(job.source.credentialRefreshRequired));
    out.byte(job.selection ? 1 : 0);
    if (job.selection) {
        out.byte(static_cast<std::uint8_t>(job.selection->mode));
        out.optionalInt(job.selection->height);
        out.text(job.selection->formatId);
    }
    out.byte(optionalEnum(job.speedPreset));
    out.optionalInt(job.maxBytesPerSecond);
    out.optionalInt(job.expectedBytes);
    out.text(job.suggestedFilename);
    out.optionalInt(job.fileConnections);
    writeOutput(out, job.output);
    out.byte(flagOf(job.forceDownload));
    writeDestination(out, job.destination, {admittedFolderText});
    out.text(job.queueId, {queueIdText});
    out.text(job.categoryId, {categoryIdText});
}

CaptureJob readCapture(Reader& in) {
    CaptureJob job;
    job.version = in.fixed<std::int64_t>();
    job.jobId = in.text();
    job.kind = static_cast<MediaKind>(in.byte());
    job.pageUrl = in.text();
    job.pageTitle = in.text();
    job.source.url = in.text();
    job.source.referrer = in.text();
    job.source.userAgent = in.text();
    job.source.cookie = in.text();
    const std::uint64_t headers = in.varint();
    for (std::uint64_t i = 0; i < headers; ++i) {
        std::string name = in.text();
        job.source.extraHeaders.emplace(std::move(name), in.text());
    }
    job.source.credentialRefreshRequired = flagValue(in.byte(), 0);
    if (in.byte() != 0) {
        Selection selection;
        selection.mode = static_cast<Selection::Mode>(in.byte());
        selection.height = in.optionalInt();
        selection.formatId = in.optionalText();
        job.selection = std::move(selection);
    }
    job.speedPreset = optionalEnumValue<SpeedPreset>(in.byte());
    job.maxBytesPerSecond = in.optionalInt();
    job.expectedBytes = in.optionalInt();
    job.suggestedFilename = in.optionalText();
    job.fileConnections = in.optionalInt();
    job.output = readOutput(in);
    job.forceDownload = flagValue(in.byte(), 0);
    job.destination = readDestination(in);
    job.queueId = in.optionalText();
    job.categoryId = in.optionalText();
    return job;
}

std::string pack(const JobSummary& row, BlockTexts* block = nullptr) {
    Head head;
    head.state = static_cast<std::uint8_t>(row.state);
    head.category = static_cast<std::uint8_t>(row.category);
    head.speedPreset = optionalEnum(row.speedPreset);
    head.flags = static_cast<std::uint8_t>((flagOf(row.verified) << verifiedShift) |
                                           (flagOf(row.waitingNeedsSourceRefresh) << waitingShift) |
                                           (flagOf(row.hadScheduledStart) << hadScheduledShift));
    const auto put = [&](const std::optional<std::int64_t>& value, std::int64_t& into, PresenceBit bit) {
        if (!value) return;
        into = *value;
        head.presence |= bit;
    };
    putProgress(head, {row.bytes, row.totalBytes, row.segmentsDone, row.segmentsTotal, row.bytesPerSecond,
                       row.retrying});
    put(row.fileBytes, head.fileBytes, hasFileBytes);
    put(row.scheduledStartAt, head.scheduledStartAt, hasScheduledStartAt);
    if (row.durationSeconds) {
        head.durationSeconds = *row.durationSeconds;
        head.presence |= hasDuration;
    }
    if (row.capture) head.presence |= hasCaptureBit;
    if (row.failedOutputs) head.presence |= hasFailedOutputsBit;

    Writer out(head, block);
    out.topText(row.jobId, jobIdText);
    out.topText(row.path, pathText);
    out.viewedText(row.title, titleText, pathText);
    out.topText(row.message, messageText);
    out.topText(row.sourceURL, sourceURLText);
    out.topText(row.pageURL, pageURLText);
    out.topText(row.thumbnailPath, thumbnailText, {pathText});
    out.topText(row.scheduleId, scheduleIdText);
    out.topText(row.queueId, queueIdText);
    out.topText(row.categoryId, categoryIdText);
    out.topText(row.desktopRevision, revisionText, {jobIdText});
    out.topText(row.admittedFolder, admittedFolderText, {pathText});
    writeOutput(out, row.output);
    writeDestination(out, row.destination, {admittedFolderText});
    if (row.failedOutputs) {
        out.varint(row.failedOutputs->size());
        for (const auto& produced : *row.failedOutputs) {
            out.text(produced.path, {pathText});
            out.fixed(produced.identity.device);
            out.fixed(produced.identity.inode);
            out.fixed(produced.identity.bytes);
            out.fixed(produced.identity.modified);
            out.fixed(produced.identity.created);
        }
    }
    if (row.capture) writeCapture(out, *row.capture);

    return out.take();
}

}  // namespace

PackedJobSummary::PackedJobSummary() : PackedJobSummary(JobSummary{}) {}

PackedJobSummary::PackedJobSummary(const JobSummary& row) {
    const std::string bytes = pack(row);
    if (bytes.size() > UINT32_MAX) throw std::length_error("job row too large to pack");
    size_ = static_cast<std::uint32_t>(bytes.size());
    std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(size_);
    std::memcpy(block.get(), bytes.data(), size_);
    bytes_ = std::move(block);
}

std::vector<PackedJobSummary> PackedJobSummary::packTogether(const std::vector<JobSummary>& rows) {
    std::vector<std::string> packed;
    packed.reserve(rows.size());
    std::size_t total = 0;
    BlockTexts shared;
    for (const JobSummary& row : rows) {
        shared.rowStart = total;
        packed.push_back(pack(row, &shared));
        if (packed.back().size() > UINT32_MAX) throw std::length_error("job row too large to pack");
        total += packed.back().size();
    }
    if (total > UINT32_MAX) throw std::length_error("job rows too large to pack together");
    const std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(total);
    std::vector<PackedJobSummary> together;
    together.reserve(rows.size());
    std::size_t offset = 0;
    for (const std::string& bytes : packed) {
        std::memcpy(block.get() + offset, bytes.data(), bytes.size());
        // Each row owns a share of the block and points at its own bytes.
        together.push_back(PackedJobSummary(std::shared_ptr<const char[]>(block, block.get() + offset),
                                            static_cast<std::uint32_t>(bytes.size()),
                                            static_cast<std::uint32_t>(offset)));
        offset += bytes.size();
    }
    return together;
}

PackedJobSummary::Progress PackedJobSummary::progress() const { return progressIn(readHead(bytes_.get())); }

PackedJobSummary PackedJobSummary::withProgress(const Progress& progress) const {
    Head head = readHead(bytes_.get());
    if (head.presence & hasBlockTextsBit) {
        // Texts of other rows of its block do not come along with a copy of
        // its bytes: such a row is packed afresh, on its own.
        JobSummary row = unpack();
        putProgress(row, progress);
        return PackedJobSummary(row);
    }
    const std::size_t oldHead = keptHeadBytes(head.presence);
    putProgress(head, progress);
    char newHead[largestHeadBytes];
    const std::size_t headBytes = writeHead(head, newHead);
    const std::size_t size = headBytes + (size_ - oldHead);
    std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(size);
    std::memcpy(block.get(), newHead, headBytes);
    std::memcpy(block.get() + headBytes, bytes_.get() + oldHead, size_ - oldHead);
    return PackedJobSummary(std::move(block), static_cast<std::uint32_t>(size));
}

bool operator==(const PackedJobSummary& a, const PackedJobSummary& b) {
    if (a.bytes_ == b.bytes_) return a.size_ == b.size_;
    const auto sharesTexts = [](const PackedJobSummary& row) {
        return (readHead(row.bytes_.get()).presence & hasBlockTextsBit) != 0;
    };
    // A row that refers to texts of its block compares as it packs alone.
    if (sharesTexts(a) || sharesTexts(b)) return pack(a.unpack()) == pack(b.unpack());
    return a.size_ == b.size_ && std::memcmp(a.bytes_.get(), b.bytes_.get(), a.size_) == 0;
}

JobSummary PackedJobSummary::unpack() const {
    Reader in(bytes_.get(), size_, before_);
    const Head head = in.head();
    JobSummary row;
    row.state = static_cast<JobSummary::State>(head.state);
    row.category = static_cast<JobCategory>(head.category);
    row.speedPreset = optionalEnumValue<SpeedPreset>(head.speedPreset);
    row.verified = flagValue(head.flags, verifiedShift);
    row.waitingNeedsSourceRefresh = flagValue(head.flags, waitingShift);
    row.hadScheduledStart = flagValue(head.flags, hadScheduledShift);
    const auto get = [&](PresenceBit bit, std::int64_t value) {
        return (head.presence & bit) ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    putProgress(row, progressIn(head));
    row.fileBytes = get(hasFileBytes, head.fileBytes);
    row.scheduledStartAt = get(hasScheduledStartAt, head.scheduledStartAt);
    if (head.presence & hasDuration) row.durationSeconds = head.durationSeconds;

    // Read into the row itself: the texts after these may refer to them, and
    // the row does not move until it is returned.
    in.topTextInto(jobIdText, row.jobId);
    in.topTextInto(pathText, row.path);
    in.topTextInto(titleText, row.title);
    in.topTextInto(messageText, row.message);
    in.topTextInto(sourceURLText, row.sourceURL);
    in.topTextInto(pageURLText, row.pageURL);
    in.topTextInto(thumbnailText, row.thumbnailPath);
    in.topTextInto(scheduleIdText, row.scheduleId);
    in.topTextInto(queueIdText, row.queueId);
    in.topTextInto(categoryIdText, row.categoryId);
    in.topTextInto(revisionText, row.desktopRevision);
    in.topTextInto(admittedFolderText, row.admittedFolder);
    row.output = readOutput(in);
    row.destination = readDestination(in);
    if (head.presence & hasFailedOutputsBit) {
        std::vector<ProducedOutput> outputs(in.varint());
        for (auto& produced : outputs) {
            produced.path = in.text();
            produced.identity.device = in.fixed<std::uint64_t>();
            produced.identity.inode = in.fixed<std::uint64_t>();
            produced.identity.bytes = in.fixed<std::int64_t>();
            produced.identity.modified = in.fixed<double>();
            produced.identity.created = in.fixed<double>();
        }
        row.failedOutputs = std::move(outputs);
    }
    if (head.presence & hasCaptureBit) row.capture = readCapture(in);
    return row;
}

std::optional<std::string_view> PackedJobSummary::text(std::size_t index) const {
    Reader in(bytes_.get(), size_);
    return in.topTextAt(index);
}

std::string_view PackedJobSummary::jobId() const { return text(jobIdText).value_or(std::string_view()); }
std::string_view PackedJobSummary::title() const { return text(titleText).value_or(std::string_view()); }
std::optional<std::string_view> PackedJobSummary::path() const { return text(pathText); }
std::optional<std::string_view> PackedJobSummary::message() const { return text(messageText); }
std::optional<std::string_view> PackedJobSummary::queueId() const { return text(queueIdText); }
std::optional<std::string_view> PackedJobSummary::categoryId() const { return text(categoryIdText); }
std::optional<std::string_view> PackedJobSummary::scheduleId() const { return text(scheduleIdText); }

JobSummary::State PackedJobSummary::state() const {
    return static_cast<JobSummary::State>(readHead(bytes_.get()).state);
}

JobCategory PackedJobSummary::category() const {
    return static_cast<JobCategory>(readHead(bytes_.get()).category);
}

std::optional<bool> PackedJobSummary::verified() const {
    return flagValue(readHead(bytes_.get()).flags, verifiedShift);
}

std::optional<std::int64_t> PackedJobSummary::scheduledStartAt() const {
    const Head head = readHead(bytes_.get());
    if (!(head.presence & hasScheduledStartAt)) return std::nullopt;
    return head.scheduledStartAt;
}

bool PackedJobSummary::hasCapture() const { return readHead(bytes_.get()).presence & hasCaptureBit; }

bool PackedJobSummary::hasFailedOutputs() const {
    return readHead(bytes_.get()).presence & hasFailedOutputsBit;
}

bool PackedJobSummary::hasWaitingNeedsSourceRefresh() const {
    return flagValue(readHead(bytes_.get()).flags, waitingShift).has_value();
}

}  // namespace tavro
