#pragma once
// The mount table, read again only after it changed. Every admission asks
// which volume holds its folder; reading /proc/self/mountinfo cost tens of
// microseconds each time, and more the first time in a process. The kernel
// marks the open table with POLLPRI after any mount or unmount in its
// namespace, so one poll tells whether the copy kept here is still the
// table.

#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/destination_storage.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

class MountTable {
public:
    // Opens and reads the table; when it cannot be opened, every call
    // tries again and answers empty until it can.
    MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // The mounts in mount order, as currentMounts() gives them. Callable
    // from any thread.
    std::shared_ptr<const std::vector<MountEntry>> current();

private:
    bool readLocked();

    std::mutex mutex_;
    FileDescriptor fd_;
    std::shared_ptr<const std::vector<MountEntry>> mounts_;
};

}  // namespace tavro
