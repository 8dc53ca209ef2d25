/*
 * Decodes a segment index box ("sidx") into byte ranges with absolute file offsets, and implements
 * the error it reports. The parser reads the fields strictly in order through a bounded cursor, so
 * the sequence of reads is itself the box layout and none can be skipped or swapped. References
 * carry sizes but no positions, so a running offset links them, each starting where the one before
 * ended. One bad reference fails the whole box; no partial list is returned.
 */
#include "core/dash/dash_sidx.h"

#include <cstddef>
#include <limits>

namespace tavro {

// The payload is kept just for the two cases whose text prints it and is 0 for the others. The
// message is built in the body because userMessage reads the kind and payload set before it.
DashSidxError::DashSidxError(Case kind, std::int64_t payload)
    : kind_(kind),
      payload_(kind == Case::unsupportedVersion || kind == Case::tooManyReferences ? payload : 0) {
    message_ = userMessage();
}

std::string_view caseName(DashSidxError::Case c) {
    switch (c) {
        case DashSidxError::Case::unsupportedVersion: return "unsupportedVersion";
        case DashSidxError::Case::tooManyReferences: return "tooManyReferences";
        case DashSidxError::Case::truncated: return "truncated";
        case DashSidxError::Case::invalidBox: return "invalidBox";
        case DashSidxError::Case::invalidTimescale: return "invalidTimescale";
        case DashSidxError::Case::nestedReference: return "nestedReference";
        case DashSidxError::Case::invalidReferenceSize: return "invalidReferenceSize";
        case DashSidxError::Case::emptyReferences: return "emptyReferences";
        case DashSidxError::Case::integerOverflow: return "integerOverflow";
        case DashSidxError::Case::rangeOutsideFile: return "rangeOutsideFile";
    }
    return "unknown";
}

std::string DashSidxError::code() const { return std::string(caseName(kind_)); }

// Gives the bare case name, or the name with its value, such as "unsupportedVersion(2)".
std::string DashSidxError::userMessage() const {
    std::string text = code();
    if (kind_ == Case::unsupportedVersion || kind_ == Case::tooManyReferences) {
        text += "(" + std::to_string(payload_) + ")";
    }
    return text;
}

namespace DashSidxParser {
namespace {

// A bounded big-endian cursor: every read past `end` is `truncated`.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data), end_(data.size()) {}

    std::size_t position() const { return position_; }
    // The new end must be neither before the cursor nor past the data; otherwise the unsigned
    // subtraction in bytes would wrap and let reads through.
    void setEnd(std::size_t end) { end_ = end; }

    std::string_view bytes(std::int64_t count) {
        // Comparing with the bytes that remain, instead of adding count to the position, cannot
        // overflow.
        if (count < 0 || static_cast<std::uint64_t>(count) > end_ - position_) {
            throw DashSidxError(DashSidxError::Case::truncated);
        }
        const std::string_view taken = data_.substr(position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return taken;
    }
    std::uint64_t integer(int width) {
        std::uint64_t value = 0;
        // Bytes 01 02 give 258. Taking each as unsigned char keeps values above 0x7F from being
        // sign-extended into the result.
        for (unsigned char byte : bytes(width)) value = (value << 8) | byte;
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(integer(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(integer(2)); }
    std::uint32_t u24() { return static_cast<std::uint32_t>(integer(3)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(integer(4)); }
    std::uint64_t u64() { return integer(8); }

private:
    std::string_view data_;
    std::size_t position_ = 0;
    std::size_t end_;
};

[[noreturn]] void raise(DashSidxError::Case c) { throw DashSidxError(c); }

}  // namespace

DashSidx parse(std::string_view data, std::int64_t boxFileOffset, std::optional<std::int64_t> fileSize) {
    using C = DashSidxError::Case;
    if (boxFileOffset < 0 || (fileSize && *fileSize < 0)) raise(C::invalidBox);
    Reader reader(data);
    const std::uint32_t size = reader.u32();
    if (reader.bytes(4) != "sidx") raise(C::invalidBox);

    const std::uint64_t given = data.size();
    std::uint64_t boxSize = size;
    std::uint64_t headerSize = 8;
    // Size 0 means the box fills the rest of the data. Size 1 means the real size follows as 64
    // bits, which makes the header 16 bytes long.
    if (size == 0) {
        boxSize = given;
    } else if (size == 1) {
        boxSize = reader.u64();
        headerSize = 16;
    }
    // These bounds are also what allows setEnd and the signed casts of boxSize further down.
    if (boxSize < headerSize || boxSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        boxSize > given) {
        raise(C::invalidBox);
    }
    reader.setEnd(static_cast<std::size_t>(boxSize));

    const std::uint8_t version = reader.u8();
    // Read only to move the cursor past the field.
    reader.u24();  // flags
    if (version > 1) throw DashSidxError::unsupportedVersion(version);

    DashSidx sidx;
    sidx.referenceId = reader.u32();
    sidx.timescale = reader.u32();
    if (sidx.timescale == 0) raise(C::invalidTimescale);
    // Version 0 stores these two fields in 32 bits each, version 1 in 64.
    if (version == 0) {
        sidx.earliestPresentationTime = reader.u32();
        sidx.firstOffset = reader.u32();
    } else {
        sidx.earliestPresentationTime = reader.u64();
        sidx.firstOffset = reader.u64();
    }
    reader.u16();  // reserved
    const std::uint16_t count = reader.u16();
    if (count == 0) raise(C::emptyReferences);
    if (count > maxReferences) throw DashSidxError::tooManyReferences(count);

    std::int64_t offset = 0;
    // Media starts after the box plus firstOffset: a box at 800 of 200 bytes with firstOffset 0
    // puts the first reference at 1000. firstOffset is tested first because it is cast to a signed
    // type below.
    if (sidx.firstOffset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_add_overflow(boxFileOffset, static_cast<std::int64_t>(boxSize), &offset) || offset < 0 ||
        __builtin_add_overflow(offset, static_cast<std::int64_t>(sidx.firstOffset), &offset) || offset < 0) {
        raise(C::integerOverflow);
    }
    if (fileSize && offset > *fileSize) raise(C::rangeOutsideFile);

    sidx.references.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint32_t word = reader.u32();
        // The top bit marks a reference to another index instead of media. Such nesting is
        // refused, not followed; the other 31 bits are the size.
        if (word & 0x80000000u) raise(C::nestedReference);
        const std::int64_t length = word & 0x7FFFFFFFu;
        if (length == 0) raise(C::invalidReferenceSize);
        const std::uint32_t duration = reader.u32();
        const std::uint32_t sap = reader.u32();
        std::int64_t end = 0;
        if (__builtin_add_overflow(offset, length, &end) || end < 0) raise(C::integerOverflow);
        // The end is exclusive, so a last reference that ends exactly at the file size is
        // accepted.
        if (fileSize && end > *fileSize) raise(C::rangeOutsideFile);
        DashSidxReference reference;
        reference.offset = offset;
        reference.length = length;
        reference.duration = duration;
        // This word packs one flag bit, three type bits and 28 bits of delta time: 0x90000000
        // reads as flag set, type 1, delta 0.
        reference.startsWithSAP = (sap & 0x80000000u) != 0;
        reference.sapType = static_cast<std::uint8_t>((sap >> 28) & 0x7u);
        reference.sapDeltaTime = sap & 0x0FFFFFFFu;
        sidx.references.push_back(reference);
        offset = end;
    }
    // The count and the box size must agree. A version 0 box with an 8-byte header takes 32 bytes
    // plus 12 per reference, so two references need exactly 56.
    if (reader.position() != boxSize) raise(C::invalidBox);
    return sidx;
}

}  // namespace DashSidxParser
}  // namespace tavro
