#pragma once
// The free-text redactor: removes credentials, secrets and sensitive parts of
// URLs from any text before it is written to the diagnostics log or shown to
// the user. Pure functions over constant tables and patterns compiled once;
// safe from any thread.

#include <map>
#include <string>
#include <string_view>

namespace tavro::redaction {

// What redact() gives for a text its patterns cannot search to the end.
inline constexpr std::string_view kUnredactableMarker = "<redacted>";

// The full redaction of a text. Never fails. Invalid UTF-8 is replaced by
// U+FFFD first, so the result is always valid UTF-8.
std::string redact(std::string_view text);

// The same operation under the name callers use for texts that are URLs.
std::string redactURL(std::string_view text);

// A log record's extra fields: pairs with sensitive names are dropped, the
// other values are redacted.
std::map<std::string, std::string> sanitizeExtra(const std::map<std::string, std::string>& extra);

// Lower-cases, then keeps only Unicode letters, marks and numbers, so
// X-Amz-Signature, x_amz_signature and xAmzSignature compare alike.
std::string normalizeFieldName(std::string_view name);

// Whether a query-item name may carry a secret.
bool isSensitiveURLField(std::string_view name);
// Whether a log record's extra field name may carry a secret.
bool isSensitiveStructuredField(std::string_view name);

}  // namespace tavro::redaction
