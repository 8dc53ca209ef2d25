#pragma once
// Real mounts for storage tests: a tmpfs of a chosen size, or a read-only bind
// mount. Tests run as root in CI; where mounting is not permitted the mount
// reports why and the test skips.

#include <filesystem>
#include <string>

namespace tavro::testkit {

class StorageTestMount {
public:
    // mount -t tmpfs -o <options> at `target` (created when missing).
    static StorageTestMount tmpfs(const std::filesystem::path& target, const std::string& options);
    // A read-only bind mount of `source` at `target`.
    static StorageTestMount readOnlyBind(const std::filesystem::path& source, const std::filesystem::path& target);

    StorageTestMount(StorageTestMount&& other) noexcept;
    StorageTestMount& operator=(StorageTestMount&&) = delete;
    ~StorageTestMount();

    bool mounted() const { return error_.empty(); }
    // Why the mount failed (empty when it succeeded).
    const std::string& error() const { return error_; }

private:
    StorageTestMount() = default;

    std::filesystem::path target_;
    std::string error_;
};

}  // namespace tavro::testkit
