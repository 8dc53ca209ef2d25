#pragma once
// The one error of the shortcut actions: the sentence the user reads when an
// action fails. The command-line form prints it on standard error.

#include <exception>
#include <string>

namespace tavro {

class TavroShortcutError : public std::exception {
public:
    enum class Case {
        message,  // the action failed; the text says why
    };

    static TavroShortcutError message(std::string text) { return TavroShortcutError(std::move(text)); }

    Case kind() const { return Case::message; }
    std::string code() const { return "message"; }
    const std::string& userMessage() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const TavroShortcutError& other) const { return text_ == other.text_; }

private:
    explicit TavroShortcutError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

namespace ShortcutErrorText {
// The sentence an action shows for a failure of the work it called: an
// EngineError's message, a cancellation's, else the error's own description.
std::string of(const std::exception& error);
}  // namespace ShortcutErrorText

}  // namespace tavro
