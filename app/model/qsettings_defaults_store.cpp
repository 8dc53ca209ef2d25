#include "app/model/qsettings_defaults_store.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <cmath>
#include <limits>

namespace tavro {

namespace {

QString keyText(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

}  // namespace

QSettingsDefaultsStore::QSettingsDefaultsStore(const std::filesystem::path& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file.string()), QSettings::IniFormat)) {}

QSettingsDefaultsStore::~QSettingsDefaultsStore() = default;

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
    settings_->setValue(keyText(key), stored);
}

void QSettingsDefaultsStore::removeValue(std::string_view key) { settings_->remove(keyText(key)); }

bool QSettingsDefaultsStore::sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

}  // namespace tavro
