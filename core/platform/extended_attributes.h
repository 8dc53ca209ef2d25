#pragma once
// Extended attributes of one file-system item, never through a symbolic
// link: a link is handled as itself, so a mark meant for a file cannot land on
// whatever the link points to. Failures carry the system's error number;
// ENOTSUP (the same value as EOPNOTSUPP here) means the file system keeps no
// such attributes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro {

// Creates or replaces the attribute `name` of the item at `path`. Throws
// std::system_error with the system's error number.
void setExtendedAttribute(const std::filesystem::path& path, const std::string& name, std::string_view value);

// The size of the attribute's value in bytes, read without a buffer. Throws
// std::system_error (ENODATA when the item has no such attribute).
std::size_t extendedAttributeSize(const std::filesystem::path& path, const std::string& name);

// True for the error numbers of a file system that keeps no extended
// attributes of this namespace.
bool isUnsupportedAttributeErrno(int error);

}  // namespace tavro
