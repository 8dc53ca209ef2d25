#include "app/window/job_thumb_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace tavro {
namespace {

bool isReadableRegularFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    return ::access(native.constData(), R_OK) == 0 && ::stat(native.constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

}  // namespace

bool JobThumbDecoder::admits(QSize size) const {
    if (!size.isValid() || size.isEmpty()) return false;
    if (size.width() > limits_.maxSourceSide || size.height() > limits_.maxSourceSide) return false;
    return static_cast<std::int64_t>(size.width()) * size.height() <= limits_.maxSourcePixels;
}

QSize JobThumbDecoder::targetSize(QSize size, int maxPixelSize) {
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixelSize) return size;
    const double scale = static_cast<double>(maxPixelSize) / longer;
    return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
            std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

std::optional<QImage> JobThumbDecoder::decode(const QString& path, int maxPixelSize) const {
    if (path.isEmpty() || maxPixelSize <= 0 || !isReadableRegularFile(path)) return std::nullopt;

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(limits_.allocationLimitMiB);
    if (!reader.canRead()) return std::nullopt;
    // The header's claim, before anything is allocated for the pixels.
    const QSize claimed = reader.size();
    if (!admits(claimed)) return std::nullopt;
    // The scaled size applies before the orientation is; scaling the longer
    // side is the same either way.
    const QSize target = targetSize(claimed, maxPixelSize);
    if (target != claimed) reader.setScaledSize(target);

    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (std::max(image.width(), image.height()) > maxPixelSize) {
        // A reader that decoded more than the header said is still held to
        // the asked size.
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // A format that paints without converting, so drawing never decodes.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format) image.convertTo(format);
    return image;
}

}  // namespace tavro
