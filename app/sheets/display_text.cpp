/*
 * Runs texts and links through the core's redaction and returns them as QString, or puts the
 * redacted form on the clipboard. The QString overloads convert to UTF-8 and join the string_view
 * ones, and exception messages pass through text(), so each kind of input has one place where it
 * is redacted.
 */
#include "app/sheets/display_text.h"

#include <QClipboard>

#include "core/model/engine_error.h"
#include "core/model/source.h"
#include "core/util/redaction.h"

namespace tavro {
namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

QString copied(QClipboard& clipboard, QString text) {
    if (!text.isEmpty()) clipboard.setText(text);
    return text;
}

}  // namespace

QString DisplayText::text(std::string_view text) { return fromUtf8(redaction::redact(text)); }

QString DisplayText::text(const QString& text) { return DisplayText::text(toUtf8(text)); }

QString DisplayText::link(std::string_view url) { return fromUtf8(Source::redactedURL(url)); }

QString DisplayText::link(const QString& url) { return link(toUtf8(url)); }

QString DisplayText::error(const std::exception& failure) {
    if (const auto* engine = dynamic_cast<const EngineError*>(&failure)) return text(engine->message());
    return text(std::string_view(failure.what()));
}

QString DisplayText::error(const std::exception_ptr& failure) {
    // Rethrowing a null exception_ptr is undefined, so no failure gives an empty string here.
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return error(e);
    } catch (...) {
        // Something not derived from std::exception carries no text to read, hence the fixed
        // sentence.
        return QStringLiteral("An unexpected error occurred.");
    }
}

QString DisplayText::copyText(QClipboard& clipboard, std::string_view text) {
    return copied(clipboard, DisplayText::text(text));
}

QString DisplayText::copyLink(QClipboard& clipboard, std::string_view url) {
    return copied(clipboard, link(url));
}

}  // namespace tavro
