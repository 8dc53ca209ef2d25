// The application's tests share one Qt application object, on the offscreen
// platform unless the caller chose another, so widgets, timers and local
// sockets work without a display. The offscreen screen is a 1400×900 one, a
// common laptop's, so what a window or sheet shows is checked against a
// screen a user has (the platform's own is 800×800).

#include <gmock/gmock.h>

#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_style.h"

// GCC 12's AddressSanitizer guesses where a dynamically loaded library's
// thread-local block starts from the block's address alone; a large block
// from its own allocator lands 16 bytes into a page, the guess reads a header
// that is not there, and the leak check at exit then walks a made-up range and
// crashes (it did so whenever GStreamer's plugins had run, depending on the
// environment's size). Not following __tls_get_addr keeps those blocks out of
// the leak check's roots; everything the tests allocate is still checked.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

// Qt Multimedia on GStreamer builds one media integration per process and
// never takes it down: its device monitor (PulseAudio, Vulkan probing) and
// GLib's own allocations stay until exit, and LeakSanitizer counts what they
// happen to point at as leaked. The application tests' leak check is told
// about those libraries only; their stacks are cut short (the system
// libraries have no frame pointers), so they are matched by their own first
// frames.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libpulse.so\n"
           "leak:libgst\n"
           "leak:libsrt-gnutls.so\n"
           "leak:libQt6Multimedia.so\n"
           "leak:QImageData::create\n"
           "leak:__vasprintf_internal\n"
           "leak:QRasterPaintEngine::QRasterPaintEngine\n"
           "leak:libqoffscreen.so\n";
}

namespace {

// Chooses the offscreen platform unless the caller chose another (xcb under
// Xvfb), with its screens read from a file named in its options; the file is
// written here and removed once the application has read it. Returns the
// file's path, empty when there is none.
std::string laptopScreenConfiguration() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::strcmp(platform, "offscreen") != 0) return {};
    const char* temporary = std::getenv("TMPDIR");
    std::string path = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                       "/tavro-app-tests-screen-XXXXXX";
    const int descriptor = ::mkstemp(path.data());
    if (descriptor < 0) return {};
    static constexpr char kScreens[] =
        R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1400, "height": 900}]})";
    const bool written = ::write(descriptor, kScreens, sizeof kScreens - 1) == static_cast<ssize_t>(sizeof kScreens - 1);
    ::close(descriptor);
    if (!written) {
        ::unlink(path.c_str());
        return {};
    }
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string screens = laptopScreenConfiguration();
    QApplication application(argc, argv);
    if (!screens.empty()) {
        ::unlink(screens.c_str());
        // Programs the tests start inherit the plain platform name, not a
        // file that is gone.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // As the application does: icons come from the fallback theme where the
    // platform names none.
    tavro::useFallbackIconTheme();
    QApplication::setStyle(new tavro::TavroStyle);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
