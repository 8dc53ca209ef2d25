/*
 * Turns downloaded bytes into a trusted document or throws. verify runs from cheap checks to
 * costly ones: size, JSON shape, version, key identifier, key lookup, base64url decoding and at
 * last the signature. signedMessage rebuilds the bytes that were signed, and decodeBase64URL
 * accepts just one spelling of any byte string. The error type folds all failures into three
 * kinds, so callers need not know which parser or decoder refused.
 */
#include "core/update/signed_update_envelope.h"

#include "core/util/base64.h"
#include "core/util/ed25519.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

using Error = SignedUpdateVerificationError;

// A line feed is not in this set, so a key identifier that passes cannot move the boundaries
// between the fields of the signed message.
bool isKeyIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '/' || c == '-';
}

bool isBase64URLCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string SignedUpdateVerificationError::code() const {
    switch (kind_) {
        case Case::invalidEnvelope: return "invalidEnvelope";
        case Case::unknownKey: return "unknownKey";
        case Case::invalidSignature: return "invalidSignature";
    }
    // Reached only if kind_ holds a value outside the three enumerators; it then reads as a
    // malformed envelope.
    return "invalidEnvelope";
}

std::string SignedUpdateVerificationError::userMessage() const { return what(); }

const char* SignedUpdateVerificationError::what() const noexcept {
    switch (kind_) {
        case Case::invalidEnvelope: return "The signed update document is malformed.";
        case Case::unknownKey: return "The signed update document names a key this build does not trust.";
        case Case::invalidSignature: return "The signature of the update document does not verify.";
    }
    return "The signed update document is malformed.";
}

void to_json(nlohmann::json& json, const SignedUpdateEnvelope& envelope) {
    json = Json::object();
    jsonfields::put(json, "version", envelope.version);
    jsonfields::put(json, "keyId", envelope.keyId);
    jsonfields::put(json, "payload", envelope.payload);
    jsonfields::put(json, "signature", envelope.signature);
}

void from_json(const nlohmann::json& json, SignedUpdateEnvelope& envelope) {
    requireObject(json, "signed update envelope");
    envelope.version = jsonfields::required<std::int64_t>(json, "version");
    envelope.keyId = jsonfields::required<std::string>(json, "keyId");
    envelope.payload = jsonfields::required<std::string>(json, "payload");
    envelope.signature = jsonfields::required<std::string>(json, "signature");
}

std::string SignedUpdateEnvelope::signedMessage(std::string_view domain, std::string_view keyId,
                                                std::string_view payloadText) {
    std::string message;
    // The extra 2 is for the two line feeds; domain "d", key "k" and payload "p" give the five
    // bytes of "d\nk\np".
    message.reserve(domain.size() + keyId.size() + payloadText.size() + 2);
    message.append(domain).append(1, '\n').append(keyId).append(1, '\n').append(payloadText);
    return message;
}

std::optional<std::string> SignedUpdateEnvelope::decodeBase64URL(std::string_view text, std::size_t maxBytes) {
    if (text.empty()) return std::nullopt;
    // A cheap bound before anything is copied: the padded length for maxBytes. For 64 bytes it is
    // 4 * (66 / 3) = 88, while the unpadded text has 86 characters; the size test after decoding
    // catches what this slack lets through.
    if (text.size() > 4 * ((maxBytes + 2) / 3)) return std::nullopt;
    for (const char c : text) {
        if (!isBase64URLCharacter(c)) return std::nullopt;
    }
    // One leftover character carries only 6 bits, less than a byte, so no input encodes to such a
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    // The decoder is given the standard alphabet with padding, so a copy is translated and filled
    // up: 86 characters leave 2 over 4 and get two "=".
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (standard.size() % 4 != 0) standard += '=';
    auto bytes = base64::decode(standard);
    if (!bytes || bytes->size() > maxBytes) return std::nullopt;
    // One document has one text: non-zero unused bits would give a second.
    if (base64::encodeURL(*bytes) != text) return std::nullopt;
    // Only the canonical text gets this far. "QQ" and "QR" both hold the byte 0x41, but that byte
    // encodes as "QQ", so "QR" has been refused.
    return bytes;
}

std::string SignedUpdateEnvelope::verify(std::string_view data, std::string_view domain,
                                         const UpdateKeyTable& trustedKeys) {
    if (data.size() > maxEnvelopeBytes) throw Error(Error::Case::invalidEnvelope);
    SignedUpdateEnvelope envelope;
    try {
        envelope = parseJson(data).get<SignedUpdateEnvelope>();
    } catch (const std::exception&) {
        // Broken JSON, an absent key and a wrong type all become one kind, so no parser exception
        // leaves verify.
        throw Error(Error::Case::invalidEnvelope);
    }
    if (envelope.version != 1) throw Error(Error::Case::invalidEnvelope);
    if (envelope.keyId.empty() || envelope.keyId.size() > SignedUpdateLimits::maxKeyIdBytes) {
        throw Error(Error::Case::invalidEnvelope);
    }
    for (const char c : envelope.keyId) {
        if (!isKeyIdCharacter(c)) throw Error(Error::Case::invalidEnvelope);
    }
    const auto key = trustedKeys.find(envelope.keyId);
    // A table entry that is not a usable key counts as unknown too, since no signature could be
    // checked against it.
    if (key == trustedKeys.end() || !Ed25519::isUsablePublicKey(key->second)) throw Error(Error::Case::unknownKey);

    const auto signature = decodeBase64URL(envelope.signature, Ed25519::signatureBytes);
    // The decoder only limits the length from above, so a 63-byte signature would pass it; this
    // comparison demands the exact size.
    if (!signature || signature->size() != Ed25519::signatureBytes) throw Error(Error::Case::invalidEnvelope);
    auto payload = decodeBase64URL(envelope.payload, SignedUpdateLimits::maxPayloadBytes);
    if (!payload || payload->empty()) throw Error(Error::Case::invalidEnvelope);

    const std::string message = signedMessage(domain, envelope.keyId, envelope.payload);
    if (!Ed25519::verify(key->second, message, *signature)) throw Error(Error::Case::invalidSignature);
    // The payload was decoded before the signature check but is handed out only here, after it;
    // keep that order so no unverified bytes reach a caller.
    return std::move(*payload);
}

}  // namespace tavro
