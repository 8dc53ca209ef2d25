#pragma once
// Reads an ISO BMFF segment index box ("sidx") into absolute byte ranges of
// the media file. Only direct media references are read: an index that points
// to further indexes is refused rather than followed.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

struct DashSidxReference {
    std::int64_t offset = 0;  // absolute offset of the subsegment's first byte
    std::int64_t length = 0;  // 1 to 2^31 - 1
    std::uint32_t duration = 0;  // in the box's timescale
    bool startsWithSAP = false;
    std::uint8_t sapType = 0;        // 0 to 7
    std::uint32_t sapDeltaTime = 0;  // 28 bits

    bool operator==(const DashSidxReference&) const = default;
};

struct DashSidx {
    std::uint32_t referenceId = 0;
    std::uint32_t timescale = 0;  // never 0 in a read box
    std::uint64_t earliestPresentationTime = 0;
    std::uint64_t firstOffset = 0;
    // Contiguous, in box order; never empty in a read box.
    std::vector<DashSidxReference> references;

    bool operator==(const DashSidx&) const = default;
};

// Carries no sentence of its own: where it is shown, its case name (with the
// payload in parentheses for the two cases that have one) follows the
// caller's prefix.
class DashSidxError : public std::exception {
public:
    enum class Case {
        unsupportedVersion,
        tooManyReferences,
        truncated,
        invalidBox,
        invalidTimescale,
        nestedReference,
        invalidReferenceSize,
        emptyReferences,
        integerOverflow,
        rangeOutsideFile,
    };

    explicit DashSidxError(Case kind, std::int64_t payload = 0);
    static DashSidxError unsupportedVersion(std::uint8_t version) { return DashSidxError(Case::unsupportedVersion, version); }
    static DashSidxError tooManyReferences(std::int64_t count) { return DashSidxError(Case::tooManyReferences, count); }

    Case kind() const { return kind_; }
    // The version byte or the reference count; 0 for the other cases.
    std::int64_t payload() const { return payload_; }
    // The case name, e.g. "truncated".
    std::string code() const;
    // The case name with its payload: "unsupportedVersion(2)".
    std::string userMessage() const;
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const DashSidxError& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    Case kind_;
    std::int64_t payload_;
    std::string message_;
};

std::string_view caseName(DashSidxError::Case c);

namespace DashSidxParser {

// One box yields at most this many references (393,216 bytes of entries).
inline constexpr std::int64_t maxReferences = 32768;

// `data` starts with the box header; bytes after the box are ignored.
// `boxFileOffset` is where the box starts in the media file; `fileSize`,
// when known, bounds every subsegment. Throws DashSidxError.
DashSidx parse(std::string_view data, std::int64_t boxFileOffset, std::optional<std::int64_t> fileSize);

}  // namespace DashSidxParser
}  // namespace tavro
