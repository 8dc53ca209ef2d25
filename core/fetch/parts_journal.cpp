/*
 * Keeps a text journal of how far each part of a parallel download has got: a JSON header line,
 * then short lines of part index and byte count. ParallelRangedDownload::run reads the journal
 * first, then either reopens it when its resource matches or creates a new one, and the part
 * threads append through one shared descriptor. Reading folds the lines into one count per part
 * and skips those it cannot parse, so a damaged record costs progress, not the whole journal.
 */
#include "core/fetch/parts_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fetch/fetch_files.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

std::optional<std::int64_t> plainDecimal(std::string_view text) {
    // One spelling only, so a torn line cannot read as another number.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    // from_chars reports overflow as an error and stops at the first non-digit, so the end check
    // rejects trailing text such as "12x"; the sign check rejects "-5".
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<PartsJournalHeader> decodeHeader(std::string_view line) {
    const auto resource = ResumeCheckpoint::decode(line);
    if (!resource) return std::nullopt;
    try {
        const Json json = parseJson(line);
        const auto parts = jsonfields::required<std::int64_t>(json, "parts");
        // With no more parts than bytes, splitRanges gives every part at least one byte.
        if (parts < 1 || parts > PartsJournalLimits::maximumParts || parts > resource->total) return std::nullopt;
        return PartsJournalHeader{*resource, parts};
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Without O_CREAT a missing journal is an error, not a new file lacking its header. O_APPEND puts
// each write at the current end, and O_NOFOLLOW refuses a symbolic link as the last path
// component.
FileDescriptor openForRecords(const std::filesystem::path& file, int extraFlags) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | extraFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "opening " + file.string());
    return FileDescriptor(fd);
}

}  // namespace

std::filesystem::path PartsJournal::pathFor(const std::filesystem::path& dest) {
    return sidePath(dest, PartsJournalLimits::extension);
}

std::string PartsJournal::encodedHeader(const PartsJournalHeader& header) {
    Json json;
    to_json(json, header.resource);
    json["parts"] = header.parts;
    // Compact JSON escapes line breaks inside strings, so the added one is the only one and ends
    // the header. Invalid UTF-8 is replaced instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<std::pair<std::size_t, std::int64_t>> PartsJournal::parseLine(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto part = plainDecimal(line.substr(0, space));
    const auto bytes = plainDecimal(line.substr(space + 1));
    // Appending after a torn line joins the two: "1" followed by "2 500" reads as part 12, which
    // the limit refuses, and "0 10" followed by "1 500" leaves "101 500" as the count, which is no
    // plain number.
    if (!part || !bytes || *part >= PartsJournalLimits::maximumParts) return std::nullopt;
    return std::pair{static_cast<std::size_t>(*part), *bytes};
}

std::optional<PartsJournalState> PartsJournal::read(const std::filesystem::path& file) {
    const auto text = readFileCapped(file, PartsJournalLimits::maximumFileBytes);
    if (!text) return std::nullopt;
    return decode(*text);
}

std::optional<PartsJournalState> PartsJournal::decode(std::string_view text) {
    std::string_view rest = text;
    const auto firstBreak = rest.find('\n');
    if (firstBreak == std::string_view::npos) return std::nullopt;
    auto header = decodeHeader(rest.substr(0, firstBreak));
    if (!header) return std::nullopt;
    rest.remove_prefix(firstBreak + 1);

    PartsJournalState state{*header, std::vector<std::int64_t>(static_cast<std::size_t>(header->parts), 0)};
    for (auto lineBreak = rest.find('\n'); lineBreak != std::string_view::npos; lineBreak = rest.find('\n')) {
        const auto entry = parseLine(rest.substr(0, lineBreak));
        rest.remove_prefix(lineBreak + 1);
        // The index must also fit this header's split: with 4 parts, a line for part 6 is skipped.
        if (!entry || entry->first >= state.partBytes.size()) continue;
        // Counts are not checked against a part's length here; run() clamps them.
        state.partBytes[entry->first] = std::max(state.partBytes[entry->first], entry->second);
    }
    return state;
}

PartsJournal PartsJournal::create(const std::filesystem::path& file, const PartsJournalHeader& header) {
    // The header goes in whole or not at all, so a reader never takes a
    // half-written one for another resource.
    writeFileAtomically(file, encodedHeader(header));
    return PartsJournal(openForRecords(file, 0));
}

PartsJournal PartsJournal::reopen(const std::filesystem::path& file) { return PartsJournal(openForRecords(file, 0)); }

void PartsJournal::record(std::size_t part, std::int64_t bytes) const noexcept {
    if (fd_.get() < 0) return;
    char line[48];
    // The two bytes held back leave room for the space and the line break.
    auto [end, error] = std::to_chars(line, line + sizeof line - 2, part);
    if (error != std::errc{}) return;
    *end++ = ' ';
    auto [last, failed] = std::to_chars(end, line + sizeof line - 1, bytes);
    if (failed != std::errc{}) return;
    *last++ = '\n';
    const auto size = static_cast<std::size_t>(last - line);
    ssize_t written;
    do {
        written = ::write(fd_.get(), line, size);
    } while (written < 0 && errno == EINTR);
}

}  // namespace tavro
