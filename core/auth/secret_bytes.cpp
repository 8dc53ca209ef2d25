/*
 * Zeroes secrets with explicit_bzero, whose writes the compiler does not drop.
 */
#include "core/auth/secret_bytes.h"

#include <string.h>

namespace tavro {

void SecretBytes::wipe() noexcept {
    if (!bytes_.empty()) ::explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

}  // namespace tavro
