// Files downloaded for the user carry our internet-origin mark, read back
// from the real file; file systems that keep no user attributes are told
// apart from other failures by where the file is going.

#include "core/engine/browser_file_origin.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/model/engine_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/storage_test_mount.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::writeFile;

// Each failure test compares against this one text, so an errno text or an inner error's own
// message coming through would make the comparison fail.
const std::string kFailure = QuarantineMark::failureMessage;

// The attribute as another program would read it, without following links.
std::optional<std::string> readMark(const fs::path& path) {
    // A value longer than 1024 bytes makes the call fail, which reads the same as a file without a
    // mark.
    char buffer[1024];
    const ssize_t size = ::lgetxattr(path.c_str(), QuarantineMark::attributeName, buffer, sizeof buffer);
    if (size < 0) return std::nullopt;
    // The attribute value carries no terminating zero, so the length returned by the call sets the
    // end of the string.
    return std::string(buffer, static_cast<std::size_t>(size));
}

// Turns the outcome of an action into text so that one comparison covers both type and message. An
// engine error gives its bare message, another standard exception gets the prefix "other error: ",
// and an action that returns gives "no error", so only an engine error can equal kFailure.
std::string engineMessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.is(EngineError::Case::http));
        return error.message();
    } catch (const std::exception& error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

// Stands in for the native marking step on a file system without user attributes, so those cases
// can be tested without mounting one.
[[noreturn]] void throwUnsupported() { throw std::system_error(ENOTSUP, std::generic_category(), "no xattrs"); }

TEST(BrowserFileOriginTest, AMarkedFileCarriesTheMarkReadBackFromDisk) {
    TempFolder folder;
    writeFile(folder / "clip.mp4", "media");
    // A fixed clock makes the time field predictable: 1'700'000'000 seconds since the epoch must
    // come back as that same whole number.
    const ManualWallClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    BrowserFileOrigin::applyNativeQuarantine(folder / "clip.mp4", clock);

    const auto mark = readMark(folder / "clip.mp4");
    ASSERT_TRUE(mark);
    const auto fields = nlohmann::json::parse(*mark);
    // The whole object is compared, so an additional field fails the test as well as a wrong or
    // absent one.
    EXPECT_EQ(fields, (nlohmann::json{
                          {"type", "webDownload"}, {"agent", "Tavro"}, {"agentId", "com.tavro.app"},
                          {"time", 1'700'000'000}}));
    EXPECT_FALSE(fields.contains("originURL"));

    writeFile(folder / "other.mp4", "media");
    // No marking function is passed here, so the native one does the work and the mark can be read
    // from disk. The null log is accepted.
    EXPECT_EQ(BrowserFileOrigin::markInternetDownload(folder / "other.mp4", DestinationStorageKind::local(), nullptr,
                                                      "job-1"),
              QuarantineResult::applied());
    EXPECT_TRUE(readMark(folder / "other.mp4"));
    writeFile(folder / "third.mp4", "media");
    // The path alone is enough: the defaults for the other arguments must also lead to a marked
    // file.
    BrowserFileOrigin::markInternetDownload(folder / "third.mp4");
    EXPECT_TRUE(readMark(folder / "third.mp4"));
}

TEST(BrowserFileOriginTest, ASymbolicLinkIsNeverMarkedThrough) {
    TempFolder folder;
    writeFile(folder / "target.mp4", "media");
    fs::create_symlink(folder / "target.mp4", folder / "link.mp4");
    EXPECT_EQ(engineMessageOf([&] { BrowserFileOrigin::markInternetDownload(folder / "link.mp4"); }), kFailure);
    EXPECT_FALSE(readMark(folder / "target.mp4")) << "the link's target stays unmarked";
    // The lower call lets the system error out as it is, while markInternetDownload above turns
    // the same refusal into the general failure message.
    EXPECT_THROW(BrowserFileOrigin::applyNativeQuarantine(folder / "link.mp4"), std::system_error);

    EXPECT_EQ(engineMessageOf([&] { BrowserFileOrigin::markInternetDownload(folder / "missing.mp4"); }), kFailure);
}

TEST(BrowserFileOriginTest, UnsupportedErrorsAreFoundWithinFiveNestedErrors) {
    // An error holding `depth` further errors, the innermost of which is `inner`.
    const auto chain = [](int depth, std::exception_ptr inner) {
        std::exception_ptr current = std::move(inner);
        for (int i = 0; i < depth; ++i) {
            try {
                try {
                    // Rethrowing makes the error so far the one being handled, which is what
                    // throw_with_nested stores inside the new wrapper.
                    std::rethrow_exception(current);
                } catch (...) {
                    std::throw_with_nested(std::runtime_error("wrapper " + std::to_string(i)));
                }
            } catch (...) {
                // The finished wrapper becomes the inner error of the next round. With depth 2 the
                // result is "wrapper 1" holding "wrapper 0" holding the inner error; with depth 0
                // it is the inner error itself.
                current = std::current_exception();
            }
        }
        return current;
    };
    const auto unsupported = std::make_exception_ptr(std::system_error(ENOTSUP, std::generic_category()));
    // The same condition in the system category instead of the generic one: both have to be
    // recognised.
    const auto opNotSupp = std::make_exception_ptr(std::system_error(EOPNOTSUPP, std::system_category()));
    const auto denied = std::make_exception_ptr(std::system_error(EACCES, std::generic_category()));
    // A filesystem_error is a system_error too, so its code counts although it was thrown by
    // another kind of operation.
    const auto fsError = std::make_exception_ptr(
        fs::filesystem_error("copy", std::make_error_code(std::errc::operation_not_supported)));

    EXPECT_TRUE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(unsupported));
    EXPECT_TRUE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(opNotSupp));
    EXPECT_TRUE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(fsError));
    EXPECT_FALSE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(denied));
    EXPECT_FALSE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(
        std::make_exception_ptr(std::runtime_error("unrelated"))));
    // A null pointer holds no exception and must be answered before any rethrow, because
    // rethrowing null is undefined.
    EXPECT_FALSE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(nullptr));
    // Four wrappers come first, "wrapper 3" down to "wrapper 0", so the unsupported error is the
    // fifth one examined, counting the outermost. One more wrapper puts it sixth, past the limit.
    EXPECT_TRUE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(chain(4, unsupported)))
        << "the fourth nested error is looked at";
    EXPECT_FALSE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(chain(5, unsupported)))
        << "the fifth is not";
    // Depth 2 is well within the limit, so this false comes from the error code and not from the
    // search stopping early.
    EXPECT_FALSE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(chain(2, denied)));
}

TEST(BrowserFileOriginTest, ANetworkVolumeWithoutAttributesIsReportedAndLogged) {
    TempFolder folder;
    writeFile(folder / "clip.mp4", "media");
    // The clip lies in the temporary folder, not under this path. The kind handed in decides the
    // outcome, and its mount path is used for the message and the log.
    const auto share = DestinationStorageKind::networkVolume("/mnt/share");
    Diagnostics log(folder / "logs", false);

    // The last argument replaces the native marking, so the result does not depend on what the
    // file system under the temporary folder supports.
    const auto result =
        BrowserFileOrigin::markInternetDownload(folder / "clip.mp4", share, &log, "job-7", [](const fs::path&) {
            throwUnsupported();
        });
    EXPECT_EQ(result, QuarantineResult::unsupportedOnNetworkVolume(
                          "Extended attributes are not supported on '/mnt/share'."));
    // Up to ten lines are asked for, so a second event would show up as a line break in the text.
    const auto lines = log.lastLines(10);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.find('\n'), std::string::npos) << "one event: " << lines;
    const auto event = nlohmann::json::parse(lines);
    EXPECT_EQ(event["level"], "warn");
    EXPECT_EQ(event["event"], "quarantine.unsupportedOnNetworkVolume");
    EXPECT_EQ(event["jobId"], "job-7");
    EXPECT_EQ(event["code"], "quarantineUnsupported");
    EXPECT_EQ(event["extra"]["mountPath"], "/mnt/share");

    // Without a log the answer is the same.
    EXPECT_EQ(BrowserFileOrigin::markInternetDownload(folder / "clip.mp4", share, nullptr, std::nullopt,
                                                      [](const fs::path&) { throwUnsupported(); })
                  .kind,
              QuarantineResult::Kind::unsupportedOnNetworkVolume);
}

TEST(BrowserFileOriginTest, OtherFailuresAndOtherDestinationsFail) {
    TempFolder folder;
    writeFile(folder / "clip.mp4", "media");
    const DestinationStorageKind kinds[] = {DestinationStorageKind::local(),
                                            DestinationStorageKind::cloudSynced("Dropbox"),
                                            DestinationStorageKind::networkVolume("/mnt/share")};
    for (const auto& kind : kinds) {
        const bool network = std::holds_alternative<DestinationStorageKind::NetworkVolume>(kind.value);
        // The network volume is left out here because a lack of attribute support is a reported
        // result there, not a failure.
        if (!network) {
            EXPECT_EQ(engineMessageOf([&] {
                          BrowserFileOrigin::markInternetDownload(folder / "clip.mp4", kind, nullptr, "job-1",
                                                                  [](const fs::path&) { throwUnsupported(); });
                      }),
                      kFailure);
        }
        // Errors that have nothing to do with attribute support fail for all three kinds, the
        // network volume included. Even an engine error thrown by the marking step is replaced, so
        // its own "something else" must not reach the caller.
        for (const auto& unrelated : std::vector<std::function<void()>>{
                 [] { throw std::system_error(EACCES, std::generic_category()); },
                 [] { throw std::runtime_error("unrelated"); },
                 [] { throw EngineError::remux("something else"); }}) {
            EXPECT_EQ(engineMessageOf([&] {
                          BrowserFileOrigin::markInternetDownload(folder / "clip.mp4", kind, nullptr, "job-1",
                                                                  [&](const fs::path&) { unrelated(); });
                      }),
                      kFailure);
        }
    }
}

// A real file system that keeps no user attributes (ramfs); needs the right
// to mount, which CI has as root.
TEST(BrowserFileOriginTest, AFileSystemWithoutUserAttributesIsRecognised) {
    TempFolder folder;
    const fs::path mountPoint = folder / "ramfs";
    fs::create_directories(mountPoint);
    // Without the right to mount, the test is skipped rather than failed.
    if (::mount("ramfs", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "mounting ramfs is not permitted here: " << std::strerror(errno);
    }
    // Unmounts on each way out of the test, including the early return of FAIL. It is declared
    // after the temporary folder and so destroyed before it, which takes the mount away before the
    // folder is cleaned up.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    writeFile(mountPoint / "clip.mp4", "media");
    try {
        BrowserFileOrigin::applyNativeQuarantine(mountPoint / "clip.mp4");
        FAIL() << "ramfs took a user attribute";
    } catch (const std::system_error& error) {
        // Checks the error the kernel really gives, where the earlier tests build theirs by hand.
        EXPECT_TRUE(BrowserFileOrigin::isUnsupportedExtendedAttributeError(std::current_exception()));
    }

    // The same file on the same mount is now marked under two kinds: called a network volume it
    // gives a result, called local it gives the failure.
    const auto share = DestinationStorageKind::networkVolume(mountPoint.string());
    EXPECT_EQ(BrowserFileOrigin::markInternetDownload(mountPoint / "clip.mp4", share, nullptr, "job-1"),
              QuarantineResult::unsupportedOnNetworkVolume("Extended attributes are not supported on '" +
                                                           mountPoint.string() + "'."));
    EXPECT_EQ(engineMessageOf([&] {
                  BrowserFileOrigin::markInternetDownload(mountPoint / "clip.mp4", DestinationStorageKind::local(),
                                                          nullptr, "job-1");
              }),
              kFailure);
}

}  // namespace
}  // namespace tavro
