#pragma once
// A fresh folder for one test (or one server), removed with everything in it
// when the object goes.

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::testkit {

class TempFolder {
public:
    // A new folder named `prefix`-XXXXXX under `parent` (the system's
    // temporary folder when empty); throws std::system_error when it cannot
    // be made.
    explicit TempFolder(const std::string& prefix = "tavro-test", const std::filesystem::path& parent = {});
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Names of the entries directly inside, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

}  // namespace tavro::testkit
