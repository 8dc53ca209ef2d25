#include "core/queue/jobs_journal.h"

#include <cstdio>

#include "core/queue/jobs_file.h"
#include "core/util/crc32.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

std::string line(std::string_view json) {
    char check[9];
    std::snprintf(check, sizeof check, "%08x", crc32(json));
    std::string text;
    text.reserve(json.size() + 10);
    text.append(check, 8);
    text += ' ';
    text += json;
    text += '\n';
    return text;
}

bool isLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The JSON text of a line that checks out, else absent.
std::optional<std::string_view> checkedJson(std::string_view text) {
    if (text.size() < 10 || text[8] != ' ' || !isLowerHex(text.substr(0, 8))) return std::nullopt;
    const std::string_view json = text.substr(9);
    char check[9];
    std::snprintf(check, sizeof check, "%08x", crc32(json));
    if (text.substr(0, 8) != std::string_view(check, 8)) return std::nullopt;
    return json;
}

// Whether `text` holds a byte no line of ours does: the JSON text escapes
// every control character and is valid UTF-8, which never uses 0xC0, 0xC1
// or 0xF5 and up. A write cut short leaves the beginning of a line, made of
// none of these; storage that lost a page reads back zeros in its place.
bool holdsForeignByte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0xC0 || byte == 0xC1 || byte >= 0xF5) return true;
    }
    return false;
}

std::size_t indexOf(const Json& value) {
    if (!value.is_number_unsigned()) throw JobsFileDecodeError("a journal run is not two counts");
    return value.get<std::size_t>();
}

}  // namespace

std::filesystem::path journalFilePath(const std::filesystem::path& jobsFile) {
    return std::filesystem::path(jobsFile).replace_extension("journal");
}

std::string journalHeaderLine(std::string_view baseDigest) {
    Json header = Json::object();
    header["journal"] = JobsJournalFormat::version;
    header["base"] = std::string(baseDigest);
    return line(header.dump());
}

std::string journalChangeLine(const RowListChange& change) {
    std::string json = "{\"rows\":[";
    bool first = true;
    for (const auto& piece : change.pieces) {
        if (!first) json += ',';
        first = false;
        if (const auto* run = std::get_if<RowListChange::Run>(&piece)) {
            json += '[' + std::to_string(run->start) + ',' + std::to_string(run->count) + ']';
        } else {
            json += encodeStoredRow(std::get<JobRowPtr>(piece)->summary());
        }
    }
    json += "]}";
    return line(json);
}

std::string journalCompactionLine(std::string_view digest, std::uint64_t through) {
    Json record = Json::object();
    record["compacted"] = std::string(digest);
    record["through"] = through;
    return line(record.dump());
}

namespace {

// The object a checked line's JSON text holds; absent when it holds none.
std::optional<Json> objectOf(std::string_view json) {
    try {
        Json record = parseJson(json);
        if (record.is_object()) return record;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The record of a line after the header; absent when it is none of those a
// journal holds.
std::optional<JobsJournalContents::Line> recordOf(std::string_view json, const Json& record) {
    JobsJournalContents::Line line;
    if (const auto rows = record.find("rows"); rows != record.end() && rows->is_array()) {
        line.json = std::string(json);
        return line;
    }
    const auto digest = record.find("compacted");
    const auto through = record.find("through");
    if (digest == record.end() || !digest->is_string() || through == record.end() || !through->is_number_unsigned())
        return std::nullopt;
    line.kind = JobsJournalContents::Line::Kind::compaction;
    line.digest = digest->get<std::string>();
    line.through = through->get<std::uint64_t>();
    return line;
}

// The base digest of a header of ours; absent for anything else.
std::optional<std::string> headerOf(const Json& record) {
    const auto version = record.find("journal");
    const auto base = record.find("base");
    if (version == record.end() || *version != JobsJournalFormat::version || base == record.end() ||
        !base->is_string())
        return std::nullopt;
    return base->get<std::string>();
}

}  // namespace

JobsJournalContents readJobsJournal(std::string_view bytes) {
    JobsJournalContents contents;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        const bool last = end == std::string_view::npos;
        std::optional<std::string_view> json;
        if (!last) {
            json = checkedJson(bytes.substr(at, end - at));
        } else {
            // A write cut short leaves the beginning of a line, which never
            // checks out; a whole line that lost its line feed does, with
            // or without a byte in the line feed's place.
            const std::string_view tail = bytes.substr(at);
            end = bytes.size();
            if (!(json = checkedJson(tail)) && (json = checkedJson(tail.substr(0, tail.size() - 1)))) --end;
        }
        const std::optional<Json> record = json ? objectOf(*json) : std::nullopt;
        if (last && !record) {
            if (holdsForeignByte(bytes.substr(at))) {
                // Not a line cut short but one written over (a page of
                // storage zeroed, which may also have taken the line feed
                // of the line before): damage, not a quiet cut.
                if (!contents.damagedAt) contents.damagedAt = at;
            } else {
                contents.torn = true;
            }
            break;
        }
        // Where the next line begins; an unterminated line's own end is
        // where its line feed belongs.
        const std::size_t next = last ? end : end + 1;
        if (at == 0) {
            contents.baseDigest = record ? headerOf(*record) : std::nullopt;
            if (contents.baseDigest) {
                contents.validBytes = next;
                contents.unterminated = last;
            } else if (json) {
                // Whole, but not a header of ours: another program's file
                // (or a later version's), none of whose lines we know.
                return contents;
            } else {
                contents.damagedAt = 0;
            }
        } else if (auto line = record ? recordOf(*json, *record) : std::nullopt) {
            line->begin = at;
            line->end = next;
            contents.lines.push_back(std::move(*line));
            contents.validBytes = next;
            contents.unterminated = last;
        } else if (!contents.damagedAt) {
            contents.damagedAt = at;
        }
        if (last) break;
        at = next;
    }
    return contents;
}

JobRowList applyJournalChange(const JobRowList& rows, std::string_view json) {
    Json record;
    try {
        record = parseJson(json);
    } catch (const std::exception& error) {
        throw JobsFileDecodeError(error.what());
    }
    const Json& pieces = record.at("rows");
    // A change of rows in place (the usual case) keeps every block it did
    // not touch; anything else is built again from pointers.
    JobRowList updated = rows;
    std::size_t position = 0;
    bool inPlace = true;
    std::vector<JobRowPtr> built;
    const auto fallBack = [&] {
        if (!inPlace) return;
        inPlace = false;
        built.reserve(rows.size() + pieces.size());
        for (std::size_t i = 0; i < position; ++i) built.push_back(updated[i]);
    };
    try {
        for (const Json& piece : pieces) {
            if (piece.is_array()) {
                if (piece.size() != 2) throw JobsFileDecodeError("a journal run is not two counts");
                const std::size_t start = indexOf(piece[0]);
                const std::size_t count = indexOf(piece[1]);
                if (start > rows.size() || count > rows.size() - start)
                    throw JobsFileDecodeError("a journal run lies outside the rows");
                if (inPlace && start != position) fallBack();
                if (inPlace) {
                    position += count;
                } else {
                    for (std::size_t i = start; i < start + count; ++i) built.push_back(rows[i]);
                }
            } else if (piece.is_object()) {
                JobRowPtr row = makeJobRow(piece.get<JobSummary>());
                if (inPlace && position < rows.size()) {
                    updated.set(position++, std::move(row));
                } else if (inPlace && position == updated.size()) {
                    updated.push_back(std::move(row));
                    ++position;
                } else {
                    fallBack();
                    built.push_back(std::move(row));
                }
            } else {
                throw JobsFileDecodeError("a journal piece is neither a run nor a row");
            }
        }
    } catch (const JobsFileDecodeError&) {
        throw;
    } catch (const std::exception& error) {
        throw JobsFileDecodeError(error.what());
    }
    if (!inPlace) return JobRowList(built);
    if (position != updated.size()) {
        // Rows were dropped from the end.
        std::vector<JobRowPtr> kept;
        kept.reserve(position);
        for (std::size_t i = 0; i < position; ++i) kept.push_back(updated[i]);
        return JobRowList(kept);
    }
    return updated;
}

}  // namespace tavro
