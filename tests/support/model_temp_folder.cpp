/*
 * Gets a uniquely named directory from mkdtemp and deletes it recursively on destruction, ignoring
 * file system errors so cleanup cannot fail a test.
 */
#include "tests/support/model_temp_folder.h"

#include <stdexcept>

#include <stdlib.h>

namespace tavro::testing {

ModelTempFolder::ModelTempFolder() {
    char pattern[] = "/tmp/tavro-model-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ModelTempFolder::~ModelTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tavro::testing
