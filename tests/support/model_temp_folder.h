#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.

#include <filesystem>

namespace tavro::testing {

class ModelTempFolder {
public:
    ModelTempFolder();
    ~ModelTempFolder();
    ModelTempFolder(const ModelTempFolder&) = delete;
    ModelTempFolder& operator=(const ModelTempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::testing
