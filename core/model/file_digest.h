#pragma once
// The SHA-256 of a file's whole content together with the attributes the
// file had when its last byte was read. The digest speaks for a file only
// while that file still has these attributes (device, inode, size,
// modification and birth time): a rename keeps them, a rewrite or a copy
// does not.

#include <string>

#include "core/platform/file_attributes.h"

namespace tavro {

struct FileDigest {
    std::string sha256;  // 64 lower-case hexadecimal digits
    FileAttributes attributes;

    bool operator==(const FileDigest&) const = default;
};

}  // namespace tavro
