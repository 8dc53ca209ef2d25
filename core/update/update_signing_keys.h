#pragma once
// The tables of public keys that may sign update documents. A table maps a
// key identifier to the 32 raw bytes of an Ed25519 public key; an entry of
// any other length is never used.

#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/update/build_constants.h"

namespace tavro {

using UpdateKeyTable = std::map<std::string, std::string>;

namespace UpdateSigningKeys {
// The build's table, decoded once at first use. A key text the build wrote
// that does not decode to 32 bytes is a defect of the build: the program
// stops at that first use rather than run with a key it cannot read.
const UpdateKeyTable& trusted();
// The table the running build checks its release feed with: the build's.
const UpdateKeyTable& activeTrusted();
// An empty table; nothing uses it.
const UpdateKeyTable& stagingTrusted();

// Decodes key texts; absent when any text is not standard base64 of exactly
// 32 bytes or an identifier repeats.
std::optional<UpdateKeyTable> decode(std::span<const GeneratedUpdateSigningKeys::KeyText> texts);
}  // namespace UpdateSigningKeys

}  // namespace tavro
