#pragma once
// The one wrapper of every signed update document (the release feed, the
// tool manifest): a small JSON object that carries the document as unpadded
// base64url text with an Ed25519 signature and the identifier of the key
// that made it. verify() is the only way downloaded bytes become a document.
//
// The signature covers, byte for byte: the caller's domain label, a line
// feed, the key identifier, a line feed, and the payload text exactly as the
// envelope carries it (the base64url text, not the decoded document). The
// label keeps a signature made for one kind of document from passing as
// another kind.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/update/update_signing_keys.h"

namespace tavro {

class SignedUpdateVerificationError : public std::exception {
public:
    enum class Case { invalidEnvelope, unknownKey, invalidSignature };

    explicit SignedUpdateVerificationError(Case kind) : kind_(kind) {}

    Case kind() const { return kind_; }
    std::string code() const;
    // Callers turn this error into their own before anything reaches a user;
    // these sentences are for logs.
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const SignedUpdateVerificationError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

namespace SignedUpdateLimits {
// The largest envelope read, checked before any decoding.
inline constexpr std::size_t maxEnvelopeBytes = 131'072;
inline constexpr std::size_t maxKeyIdBytes = 128;
inline constexpr std::size_t maxPayloadBytes = 65'536;
}  // namespace SignedUpdateLimits

struct SignedUpdateEnvelope {
    std::int64_t version = 1;
    std::string keyId;
    std::string payload;    // unpadded base64url of the document
    std::string signature;  // unpadded base64url of 64 bytes

    bool operator==(const SignedUpdateEnvelope&) const = default;

    static constexpr std::size_t maxEnvelopeBytes = SignedUpdateLimits::maxEnvelopeBytes;

    // The document inside `data`, once the envelope's size and shape are
    // right, its key is in `trustedKeys` and its signature verifies under
    // `domain`. Throws SignedUpdateVerificationError; an unknown key is
    // reported as unknownKey whatever the rest of the envelope holds.
    static std::string verify(std::string_view data, std::string_view domain, const UpdateKeyTable& trustedKeys);

    // The bytes a signature covers.
    static std::string signedMessage(std::string_view domain, std::string_view keyId, std::string_view payloadText);

    // Canonical unpadded base64url of at most `maxBytes` bytes: absent for
    // empty text, text too long for the limit, any character outside
    // A-Z a-z 0-9 "-" "_", a length that leaves 1 over 4, more bytes than the
    // limit, or unused low bits that are not zero.
    static std::optional<std::string> decodeBase64URL(std::string_view text, std::size_t maxBytes);
};

void to_json(nlohmann::json& json, const SignedUpdateEnvelope& envelope);
// All four keys are required with their types; other keys are ignored.
// Throws JsonDecodeError.
void from_json(const nlohmann::json& json, SignedUpdateEnvelope& envelope);

}  // namespace tavro
