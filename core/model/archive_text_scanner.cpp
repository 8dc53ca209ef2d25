/*
 * Reads an archive's JSON in one forward pass, without building a document first. A single Scanner
 * holds the position; artifact and entry drive it through callbacks, and each callback must
 * consume its member's value before it returns, since the scanner then looks for a comma or a
 * closing bracket. Strings come back as views into the text and are copied when an Artifact or
 * Entry is made, so the text must stay alive and unchanged during the scan. Any departure from the
 * form throws NotThisForm from whatever depth, and scanArchiveText turns that into false.
 */
#include "core/model/archive_text_scanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/text.h"

namespace tavro {
namespace {

// Thrown where the text leaves the form this reader takes.
struct NotThisForm {};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }

    // On a mismatch only white space has been consumed, so a failed take serves as a probe: the
    // caller may go on to try another token at the same place.
    bool take(char c) {
        skipSpace();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    void expect(char c) {
        if (!take(c)) throw NotThisForm{};
    }

    // An object: `member` reads the value of each member, named by its
    // name's text.
    template <typename Member>
    void object(Member&& member) {
        // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
        // refused; the empty object has to be let through beforehand.
        expect('{');
        if (take('}')) return;
        do {
            const std::string_view name = string();
            expect(':');
            member(name);
        } while (take(','));
        expect('}');
    }

    // An array: `element` reads each element.
    template <typename Element>
    void array(Element&& element) {
        expect('[');
        if (take(']')) return;
        do {
            element();
        } while (take(','));
        expect(']');
    }

    // A string without escapes, in well-formed UTF-8 and free of control
    // characters: what a JSON parser reads as the same bytes. A quote byte
    // never occurs inside a longer UTF-8 sequence, so the string ends at the
    // first one.
    std::string_view string() {
        expect('"');
        // Taken after expect, which may have skipped white space before the opening quote; white
        // space inside the string is kept.
        const std::size_t start = at_;
        bool ascii = true;
        for (;;) {
            if (at_ == text_.size()) throw NotThisForm{};
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') break;
            if (c == '\\' || c < 0x20) throw NotThisForm{};
            ascii = ascii && c < 0x80;
            ++at_;
        }
        const std::string_view contents = text_.substr(start, at_ - start);
        // Pure ASCII is well-formed UTF-8 already, so only a string with a byte of 0x80 or above
        // pays for the second pass.
        if (!ascii && !text::isValidUtf8(contents)) throw NotThisForm{};
        ++at_;
        return contents;
    }

    // An integer as JSON writes one ("0", "-12", no fraction or exponent),
    // within the range of a signed 64-bit number.
    std::int64_t integer() {
        skipSpace();
        const bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t start = at_;
        std::uint64_t magnitude = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
            // Tests before multiplying, as unsigned overflow would wrap silently. With magnitude
            // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX; a digit 6 lowers the
            // bound to 1844674407370955160 and is refused.
            if (magnitude > (UINT64_MAX - digit) / 10) throw NotThisForm{};
            magnitude = magnitude * 10 + digit;
            ++at_;
        }
        const std::size_t digits = at_ - start;
        // The test for no digits comes first because start may be the end of the text, where
        // text_[start] must not be read. A lone "-", "007" and "-0" all stop here.
        if (digits == 0 || (text_[start] == '0' && digits > 1) || (negative && magnitude == 0)) throw NotThisForm{};
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) throw NotThisForm{};
        constexpr auto largest = static_cast<std::uint64_t>(INT64_MAX);
        if (!negative) {
            if (magnitude > largest) throw NotThisForm{};
            return static_cast<std::int64_t>(magnitude);
        }
        if (magnitude > largest + 1) throw NotThisForm{};
        // The magnitude 9223372036854775808 has no positive signed counterpart to negate, so
        // INT64_MIN is returned directly.
        return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

MediaArchive::Artifact artifact(Scanner& in) {
    std::optional<std::string_view> path;
    std::optional<std::int64_t> bytes;
    std::optional<std::string_view> sha256;
    // Members may come in any order. A repeated one fails its "not yet set" test and falls through
    // to the throw, so no value silently replaces another.
    in.object([&](std::string_view field) {
        if (field == "path" && !path) {
            path = in.string();
        } else if (field == "bytes" && !bytes) {
            bytes = in.integer();
        } else if (field == "sha256" && !sha256) {
            sha256 = in.string();
        } else {
            throw NotThisForm{};
        }
    });
    if (!path || !bytes || !sha256) throw NotThisForm{};
    return MediaArchive::Artifact{std::string(*path), *bytes, std::string(*sha256)};
}

MediaArchive::Entry entry(Scanner& in) {
    std::optional<std::string_view> identity;
    std::optional<std::vector<MediaArchive::Artifact>> artifacts;
    std::optional<std::string_view> historicalPath;
    in.object([&](std::string_view field) {
        if (field == "identity" && !identity) {
            identity = in.string();
        } else if (field == "historicalPath" && !historicalPath) {
            historicalPath = in.string();
        } else if (field == "artifacts" && !artifacts) {
            // Set before the elements are read, so an empty array counts as present and gives an
            // entry without files.
            artifacts.emplace();
            in.array([&] { artifacts->push_back(artifact(in)); });
        } else {
            throw NotThisForm{};
        }
    });
    if (!identity || !artifacts) throw NotThisForm{};
    MediaArchive::Entry read{std::string(*identity), std::move(*artifacts), std::nullopt};
    if (historicalPath) read.historicalPath = std::string(*historicalPath);
    return read;
}

}  // namespace

bool scanArchiveText(std::string_view text, ArchiveEntryTable::Builder& entries) {
    try {
        Scanner in(text);
        // The entry is read completely before put runs, so a failure halfway through leaves no
        // partial entry in the builder; those put earlier stay.
        in.object([&](std::string_view key) { entries.put(key, entry(in)); });
        // Anything but white space after the closing brace gives false, although every entry has
        // been put by then.
        return in.atEnd();
    } catch (const NotThisForm&) {
        return false;
    }
}

}  // namespace tavro
