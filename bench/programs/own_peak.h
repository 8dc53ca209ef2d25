#pragma once
// Included by every program of our side: when the race asks for it (the
// variable TAVRO_OWN_PEAK_FILE names a file), the program writes its own
// peak resident memory there as it exits, in KiB. /usr/bin/time reports the
// largest process of the tree it waited for, which for a download that
// remuxes is ffmpeg; this is our process's own.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace tavro::bench {

struct OwnPeakReport {
    OwnPeakReport() = default;
    OwnPeakReport(const OwnPeakReport&) = delete;
    OwnPeakReport& operator=(const OwnPeakReport&) = delete;
    ~OwnPeakReport() {
        const char* path = std::getenv("TAVRO_OWN_PEAK_FILE");
        rusage usage {};
        if (path == nullptr || getrusage(RUSAGE_SELF, &usage) != 0) return;
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "%ld\n", usage.ru_maxrss);
            std::fclose(file);
        }
    }
};

// One per program, written when static objects are destroyed after main.
inline OwnPeakReport ownPeakReport;

}  // namespace tavro::bench
