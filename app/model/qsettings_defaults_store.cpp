#include "app/model/qsettings_defaults_store.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cmath>
#include <limits>

#include "core/platform/folder_creation.h"

namespace tavro {

namespace {

QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

QSettingsDefaultsStore::QSettingsDefaultsStore(const std::filesystem::path& file)
    : file_(file),
      settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

// QSettings writes what is pending when it goes; every change already made
// the file private.
QSettingsDefaultsStore::~QSettingsDefaultsStore() = default;

void QSettingsDefaultsStore::prepareFile() const {
    // Qt writes on its own too (after a change, once the event loop runs),
    // so this runs before every change rather than only before sync(). A
    // folder that is there is the caller's to keep private (AppPaths does
    // for the settings folder): the store may be pointed anywhere.
    try {
        createFolders(file_.parent_path(), 0700);
    } catch (const std::exception&) {
        return;
    }
    ensurePrivateFile(file_);
}

std::optional<DefaultsValue> QSettingsDefaultsStore::value(std::string_view key) const {
    const QVariant stored = settings_->value(keyText(key));
    if (!stored.isValid()) return std::nullopt;
    switch (stored.typeId()) {
        case QMetaType::Bool: return DefaultsValue(stored.toBool());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort: return DefaultsValue(static_cast<std::int64_t>(stored.toLongLong()));
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong number = stored.toULongLong();
            if (number > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return DefaultsValue(static_cast<std::int64_t>(number));
        }
        case QMetaType::Double:
        case QMetaType::Float: return DefaultsValue(stored.toDouble());
        case QMetaType::QString: return DefaultsValue(stored.toString().toStdString());
        case QMetaType::QByteArray: return DefaultsValue(stored.toByteArray().toStdString());
        default: return std::nullopt;
    }
}

void QSettingsDefaultsStore::setValue(std::string_view key, const DefaultsValue& value) {
    QVariant stored;
    if (const auto* flag = std::get_if<bool>(&value)) {
        stored = QVariant(*flag);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        stored = QVariant(static_cast<qlonglong>(*integer));
    } else if (const auto* number = std::get_if<double>(&value)) {
        stored = QVariant(*number);
    } else {
        stored = QVariant(QString::fromStdString(std::get<std::string>(value)));
    }
    prepareFile();
    settings_->setValue(keyText(key), stored);
}

void QSettingsDefaultsStore::removeValue(std::string_view key) {
    prepareFile();
    settings_->remove(keyText(key));
}

bool QSettingsDefaultsStore::sync() {
    prepareFile();
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace tavro
