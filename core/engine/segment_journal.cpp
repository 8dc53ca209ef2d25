/*
 * Keeps a text record of finished pieces, one digest and size per line, mirrored in a map. The
 * constructor loads the lines that parse, lookups read the map alone, and a new record enters the
 * map only once its line is written. Compaction writes a replacement file and swaps it in. Pieces
 * are matched by digest throughout, so a change to how it is computed orphans the existing
 * records.
 */
#include "core/engine/segment_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

constexpr std::size_t digestCharacters = 64;

bool isLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<std::string, std::int64_t>> SegmentJournal::parseLine(std::string_view line) {
    // The shortest line accepted is 66 characters: 64 digits, a space and one digit of size.
    if (line.size() < digestCharacters + 2 || line[digestCharacters] != ' ') return std::nullopt;
    const std::string_view digest = line.substr(0, digestCharacters);
    const std::string_view size = line.substr(digestCharacters + 1);
    // One form only: no sign, no leading zero.
    if (!isLowerHex(digest) || size.empty() || size.front() == '0') return std::nullopt;
    std::int64_t bytes = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
    // from_chars takes a minus sign and stops at the first non-digit, so "-5" falls to the range
    // test and "12x" to the end test; a number too large for 64 bits sets `error`.
    if (error != std::errc{} || end != size.data() + size.size() || bytes < 1) return std::nullopt;
    return std::pair{std::string(digest), bytes};
}

SegmentJournal::SegmentJournal(std::filesystem::path folder) : file_(std::move(folder) / SegmentJournalLimits::fileName) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file_, error);
    // symlink_status does not follow links, so a link in the journal's place counts as empty;
    // O_NOFOLLOW refuses it on writing too.
    if (error || !std::filesystem::is_regular_file(status)) return;
    const auto size = std::filesystem::file_size(file_, error);
    if (error || size > static_cast<std::uintmax_t>(SegmentJournalLimits::maximumBytes)) return;
    std::ifstream in(file_, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (auto entry = parseLine(line)) recorded_[std::move(entry->first)] = entry->second;
    }
}

std::optional<std::int64_t> SegmentJournal::recordedBytes(const PlannedSegment& piece) const {
    const auto found = recorded_.find(identity(piece));
    if (found == recorded_.end()) return std::nullopt;
    return found->second;
}

void SegmentJournal::record(const PlannedSegment& piece, std::int64_t bytes) {
    // A size below 1 would make a line the reader rejects. After one failed open, later pieces do
    // not try again until keepOnly resets the flag.
    if (bytes < 1 || openFailed_) return;
    if (out_.get() < 0) {
        out_ = FileDescriptor(::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out_.get() < 0) {
            openFailed_ = true;
            return;
        }
    }
    std::string digest = identity(piece);
    const std::string line = digest + " " + std::to_string(bytes) + "\n";
    // One write of a short line with O_APPEND: a crash leaves the line whole
    // or (on a full disk) a torn line the reader skips.
    if (::write(out_.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        recorded_[std::move(digest)] = bytes;
    }
}

void SegmentJournal::keepOnly(const PlannedSegmentRefs& pieces) {
    std::map<std::string, std::int64_t> kept;
    std::string text;
    for (const PlannedSegment& piece : pieces) {
        std::string digest = identity(piece);
        const auto found = recorded_.find(digest);
        if (found == recorded_.end()) continue;
        text += digest + " " + std::to_string(found->second) + "\n";
        kept.emplace(std::move(digest), found->second);
    }
    const std::filesystem::path temporary = file_.string() + ".new";
    const auto fail = [&temporary] {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category(), "rewriting " + temporary.string());
    };
    {
        const FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) fail();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail();
            done += static_cast<std::size_t>(n);
        }
    }
    // The inner block has closed the descriptor by now. Rename replaces the journal in one step,
    // and the map changes only after it, so a failure leaves both as they were.
    if (::rename(temporary.c_str(), file_.c_str()) != 0) fail();
    // The descriptor held the file that was just replaced.
    out_ = FileDescriptor();
    openFailed_ = false;
    recorded_ = std::move(kept);
}

std::string SegmentJournal::identity(const PlannedSegment& piece) {
    // The position of a field carries its meaning, so an absent range or size is written as null
    // instead of being left out. A piece with no range, 500 expected bytes and no key ends in
    // null, 500, ["none"].
    Json row = Json::array({piece.outputName, piece.url.str(), piece.mediaSequence});
    row.push_back(piece.byteRange ? Json::array({piece.byteRange->offset, piece.byteRange->length}) : Json());
    row.push_back(piece.expectedBytes ? Json(*piece.expectedBytes) : Json());
    if (const auto* aes = piece.key.asAes128()) {
        row.push_back(Json::array({"aes128", aes->uri.toString(), aes->iv ? hexLower(aes->iv->data(), aes->iv->size()) : ""}));
    } else if (const auto* drm = piece.key.asDrm()) {
        row.push_back(Json::array({"drm", drm->method, drm->keyFormat}));
    } else {
        row.push_back(Json::array({"none"}));
    }
    return sha256Hex(canonicalJson(row));
}

}  // namespace tavro
