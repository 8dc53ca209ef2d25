#pragma once
// The identifier of a Chromium extension (32 letters "a" to "p") and the
// origin a native-messaging host manifest allows for it.

#include <string>
#include <string_view>

namespace tavro {

namespace ChromeExtensionId {
inline constexpr std::size_t length = 32;

// The text without white space and line breaks at either end.
std::string normalize(std::string_view text);
// True when the normalised text is exactly 32 characters, each "a" to "p".
bool isValid(std::string_view text);
// "chrome-extension://" + normalised text + "/". Checks nothing: callers
// ask isValid first.
std::string allowedOrigin(std::string_view text);
}  // namespace ChromeExtensionId

}  // namespace tavro
