/*
 * Thin wrappers over the l-variants of the xattr calls, which turn a failed call into an exception
 * holding errno, so callers can pass its code to the errno check at the end.
 */
#include "core/platform/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <system_error>

namespace tavro {

void setExtendedAttribute(const std::filesystem::path& path, const std::string& name, std::string_view value) {
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "setting extended attribute " + name);
    }
}

std::size_t extendedAttributeSize(const std::filesystem::path& path, const std::string& name) {
    // A zero-size buffer makes the call return the value's length; an empty value gives 0, so only
    // negatives are errors.
    const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) throw std::system_error(errno, std::generic_category(), "reading extended attribute " + name);
    return static_cast<std::size_t>(size);
}

bool isUnsupportedAttributeErrno(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace tavro
