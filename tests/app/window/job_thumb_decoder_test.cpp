// Thumbnails are decoded at the asked size, upright, from the formats the
// downloads bring (JPEG, PNG, WebP); files that are not images give none,
// and an image whose header claims more pixels than the limits is refused
// before it is decoded.

#include "app/window/job_thumb_decoder.h"

#include <gtest/gtest.h>

#include <QImageReader>

#include "tests/app/window/thumbnail_fixtures.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::qpath;
using testkit::TempFolder;
using testkit::twoColourImage;
using testkit::writeImage;

class JobThumbDecoderTest : public ::testing::Test {
protected:
    TempFolder folder{"tavro-thumbs"};
    JobThumbDecoder decoder;
};

TEST_F(JobThumbDecoderTest, DecodesToTheAskedSizeWithoutEnlarging) {
    const auto photo = writeImage(folder / "photo.jpg", twoColourImage(4000, 3000), "jpeg");
    const auto portrait = writeImage(folder / "portrait.png", twoColourImage(300, 900), "png");
    const auto small = writeImage(folder / "small.png", twoColourImage(50, 40), "png");
    const auto webp = writeImage(folder / "frame.webp", twoColourImage(1280, 720), "webp");
    struct Case {
        std::filesystem::path path;
        int maxPixelSize;
        QSize expected;
    };
    const Case cases[] = {
        {photo, 448, {448, 336}}, {photo, 96, {96, 72}},    {portrait, 96, {32, 96}},
        {small, 96, {50, 40}},    {webp, 448, {448, 252}}, {webp, 96, {96, 54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " at " + std::to_string(c.maxPixelSize));
        const auto image = decoder.decode(qpath(c.path), c.maxPixelSize);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.expected);
        EXPECT_TRUE(image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied);
    }
}

TEST_F(JobThumbDecoderTest, APhotoWithAnOrientationTagComesOutUpright) {
    // Stored landscape, red left and blue right, tagged "rotate 90° clockwise".
    const auto path = testkit::writeJpegWithOrientation(folder / "rotated.jpg", twoColourImage(400, 200), 6);
    QImageReader plain(qpath(path));
    ASSERT_EQ(plain.transformation(), QImageIOHandler::TransformationRotate90) << "the fixture carries its tag";

    const auto image = decoder.decode(qpath(path), 96);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(48, 96));
    // Turned clockwise, the left (red) half is now on top.
    EXPECT_GT(qRed(image->pixel(24, 10)), 180);
    EXPECT_GT(qBlue(image->pixel(24, 86)), 180);
}

TEST_F(JobThumbDecoderTest, WhatIsNotAReadableImageGivesNone) {
    testkit::writeFile(folder / "notes.txt", "not an image at all\n");
    testkit::writeFile(folder / "empty.png", "");
    std::filesystem::create_directories(folder / "folder.png");
    for (const QString& path : {QString(), qpath(folder / "missing.jpg"), qpath(folder / "notes.txt"),
                                qpath(folder / "empty.png"), qpath(folder / "folder.png")}) {
        EXPECT_FALSE(decoder.decode(path, 96)) << path.toStdString();
    }
}

TEST_F(JobThumbDecoderTest, AnImageClaimingHugeDimensionsIsRefusedNotAllocated) {
    // Headers that would ask for gigabytes of pixels, behind a few bytes.
    testkit::writeBytes(folder / "bomb.png", testkit::pngClaiming(60'000, 60'000));
    testkit::writeBytes(folder / "wide.png", testkit::pngClaiming(100'000, 10));
    // Within what Qt itself would allocate (196 MB), over our own limit.
    testkit::writeBytes(folder / "large.png", testkit::pngClaiming(7'000, 7'000));
    for (const char* name : {"bomb.png", "wide.png", "large.png"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QImageReader(qpath(folder / name)).size().isValid()) << "the header is readable";
        EXPECT_FALSE(decoder.decode(qpath(folder / name), 96));
    }

    // The limit is applied to the claim, not to what a decode manages: a
    // perfectly good image over a (small) limit is refused as well.
    const auto good = writeImage(folder / "good.png", twoColourImage(640, 480), "png");
    EXPECT_TRUE(decoder.decode(qpath(good), 96));
    const JobThumbDecoder strict({.maxSourceSide = 16'384, .maxSourcePixels = 640 * 480 - 1});
    EXPECT_FALSE(strict.decode(qpath(good), 96));
}

TEST_F(JobThumbDecoderTest, TheLimitsAdmitRealPhotosAndNothingBigger) {
    EXPECT_TRUE(decoder.admits({7'680, 4'320}));   // an 8K video frame
    EXPECT_TRUE(decoder.admits({7'360, 4'912}));   // a 36-megapixel camera
    EXPECT_TRUE(decoder.admits({8'000, 5'000}));   // exactly 40,000,000 pixels
    EXPECT_FALSE(decoder.admits({8'000, 5'001}));
    EXPECT_FALSE(decoder.admits({16'385, 10}));
    EXPECT_FALSE(decoder.admits({0, 10}));
    EXPECT_FALSE(decoder.admits({}));
}

}  // namespace
}  // namespace tavro
