#pragma once
// Turns a job's thumbnail file into a small bitmap for the library's rows
// and cards. Decoding happens on worker threads (the thumbnail cache calls
// it); the decoder keeps nothing between calls.
//
// A file from the network can claim any dimensions in its header; the
// claimed size is read first and an image larger than the limits below is
// refused before any pixel memory is allocated. Within the limits the image
// is decoded straight to the asked size (the longer side at most
// `maxPixelSize`, never enlarged), upright by its orientation tag.

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavro {

namespace ThumbnailDecodeLimits {
// Neither side of the stored image may exceed this many pixels...
inline constexpr int kMaxSourceSide = 16'384;
// ...nor its area this many (a 40-megapixel photo decodes; a bomb does not).
inline constexpr std::int64_t kMaxSourcePixels = 40'000'000;
// What one decode may allocate, in MiB; a second guard for readers whose
// header gave a size the image data then contradicts.
inline constexpr int kAllocationLimitMiB = 192;
}  // namespace ThumbnailDecodeLimits

struct ThumbnailDecodeLimitValues {
    int maxSourceSide = ThumbnailDecodeLimits::kMaxSourceSide;
    std::int64_t maxSourcePixels = ThumbnailDecodeLimits::kMaxSourcePixels;
    int allocationLimitMiB = ThumbnailDecodeLimits::kAllocationLimitMiB;
};

// What the cache calls. Implementations are safe to call from any thread at
// once, throw nothing and report nothing: no image is the answer to every
// failure (missing, unreadable, not an image, too large).
class ThumbnailDecoder {
public:
    virtual ~ThumbnailDecoder() = default;
    virtual std::optional<QImage> decode(const QString& path, int maxPixelSize) const = 0;
};

class JobThumbDecoder final : public ThumbnailDecoder {
public:
    explicit JobThumbDecoder(ThumbnailDecodeLimitValues limits = {}) : limits_(limits) {}

    // None for an empty path, a path that is not a readable regular file
    // (asked without opening it), a file that is not an image, an image
    // whose claimed size is unknown or over the limits, or a failed decode.
    std::optional<QImage> decode(const QString& path, int maxPixelSize) const override;

    // Whether an image that claims `size` may be decoded.
    bool admits(QSize size) const;

    // The size an image of `size` is decoded to for `maxPixelSize`: the
    // longer side scaled down to it, the aspect kept, never enlarged.
    static QSize targetSize(QSize size, int maxPixelSize);

private:
    ThumbnailDecodeLimitValues limits_;
};

}  // namespace tavro
