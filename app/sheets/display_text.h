#pragma once
// The one way a text reaches the screen or the clipboard. Texts that come
// from outside (links, model and error texts, tool output) can carry
// tokens, passwords and signed query items; everything a sheet or window
// shows, offers as a tool tip or copies goes through here, so a secret
// never reaches the display or the clipboard. The redaction is the core's
// own (the one the diagnostics log uses), not a second set of rules.

#include <QString>
#include <exception>
#include <string_view>

class QClipboard;

namespace tavro {

class DisplayText {
public:
    DisplayText() = delete;

    // A free text (a status, a model or error sentence, a title) with its
    // credentials, secrets and sensitive URL parts removed.
    static QString text(std::string_view text);
    static QString text(const QString& text);
    static QString text(const char* text) { return DisplayText::text(std::string_view(text)); }

    // A link as a user may see or copy it: http(s) only, without user
    // information, fragment or sensitive query items; empty for anything
    // that is not a usable http(s) link.
    static QString link(std::string_view url);
    static QString link(const QString& url);
    static QString link(const char* url) { return link(std::string_view(url)); }

    // The sentence of a failure: the engine's own message for its errors,
    // the exception's text otherwise, redacted like any other text.
    static QString error(const std::exception& failure);
    static QString error(const std::exception_ptr& failure);

    // Puts the redacted text on the clipboard and answers what was put
    // there. An empty result leaves the clipboard as it was.
    static QString copyText(QClipboard& clipboard, std::string_view text);
    static QString copyLink(QClipboard& clipboard, std::string_view url);
};

}  // namespace tavro
