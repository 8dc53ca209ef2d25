// The application's tests share one Qt application object, on the offscreen
// platform unless the caller chose another, so widgets, timers and local
// sockets work without a display.

#include <gmock/gmock.h>

#include <QApplication>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_style.h"
#include <cstdlib>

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

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // As the application does: icons come from the fallback theme where the
    // platform names none.
    tavro::useFallbackIconTheme();
    QApplication::setStyle(new tavro::TavroStyle);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
