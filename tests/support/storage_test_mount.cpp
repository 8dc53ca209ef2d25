/*
 * Makes a mount and returns an object that undoes it when destroyed. A refused mount call is kept
 * as text rather than thrown, and the target is recorded only once something is mounted there, so
 * an empty target means there is nothing to undo.
 */
#include "tests/support/storage_test_mount.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace tavro::testkit {

StorageTestMount StorageTestMount::tmpfs(const std::filesystem::path& target, const std::string& options) {
    StorageTestMount m;
    std::filesystem::create_directories(target);
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        m.error_ = std::string("tmpfs mount not permitted here: ") + std::strerror(errno);
        return m;
    }
    m.target_ = target;
    return m;
}

StorageTestMount StorageTestMount::readOnlyBind(const std::filesystem::path& source,
                                                const std::filesystem::path& target) {
    StorageTestMount m;
    std::filesystem::create_directories(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m.error_ = std::string("bind mount not permitted here: ") + std::strerror(errno);
        return m;
    }
    m.target_ = target;
    // Linux ignores the read-only flag while making a bind mount, so it takes a second call. When
    // that one fails the bind is still in place: error_ makes mounted() false, while target_ lets
    // the destructor remove it.
    if (::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        m.error_ = std::string("read-only remount not permitted here: ") + std::strerror(errno);
    }
    return m;
}

StorageTestMount::StorageTestMount(StorageTestMount&& other) noexcept
    : target_(std::move(other.target_)), error_(std::move(other.error_)) {
    // A moved-from path may keep its text; cleared, it cannot unmount the target a second time.
    other.target_.clear();
}

StorageTestMount::~StorageTestMount() {
    // A lazy detach succeeds even while files under the mount are still open.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace tavro::testkit
