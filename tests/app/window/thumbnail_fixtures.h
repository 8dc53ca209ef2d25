#pragma once
// Image files for the thumbnail tests, written by Qt's own writers, and
// files whose headers claim sizes no real thumbnail has.

#include <QImage>
#include <QImageWriter>
#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tavro::testkit {

inline QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A picture whose left half is red and right half blue, so orientation
// shows in the decoded pixels.
inline QImage twoColourImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, x < width / 2 ? qRgb(230, 0, 0) : qRgb(0, 0, 230));
    }
    return image;
}

inline std::filesystem::path writeImage(const std::filesystem::path& path, const QImage& image, const char* format,
                                        QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone) {
    QImageWriter writer(qpath(path), format);
    writer.setTransformation(transformation);
    if (!writer.write(image)) throw std::runtime_error("cannot write " + path.string() + ": " + writer.errorString().toStdString());
    return path;
}

// A JPEG carrying an Exif orientation tag (6: turn 90° clockwise to show),
// as cameras and phones write them; Qt's writer writes none.
inline std::filesystem::path writeJpegWithOrientation(const std::filesystem::path& path, const QImage& image,
                                                      std::uint16_t orientation);

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A well-formed PNG header that claims `width` by `height` RGBA pixels, with
// a few bytes of image data behind it.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", "");
}

inline std::filesystem::path writeJpegWithOrientation(const std::filesystem::path& path, const QImage& image,
                                                      std::uint16_t orientation) {
    writeImage(path, image, "jpeg");
    std::ifstream in(path, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Big-endian TIFF header, one IFD with the one entry, no next IFD.
    const std::string tiff = std::string("MM\x00\x2a\x00\x00\x00\x08", 8) + std::string("\x00\x01", 2) +
                             std::string("\x01\x12\x00\x03\x00\x00\x00\x01", 8) +
                             std::string{static_cast<char>(orientation >> 8), static_cast<char>(orientation)} +
                             std::string(2, '\0') + std::string(4, '\0');
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::uint16_t length = static_cast<std::uint16_t>(payload.size() + 2);
    const std::string app1 = std::string("\xff\xe1", 2) +
                             std::string{static_cast<char>(length >> 8), static_cast<char>(length)} + payload;
    writeBytes(path, jpeg.substr(0, 2) + app1 + jpeg.substr(2));
    return path;
}

}  // namespace tavro::testkit
