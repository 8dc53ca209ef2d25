/*
 * Asks Qt for the system's time zone identifier, with UTC as the fallback.
 */
#include "app/sheets/local_time_zone.h"

#include <QByteArray>
#include <QTimeZone>

namespace tavro {

std::string currentTimeZoneId() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (id.isEmpty()) return "UTC";
    return id.toStdString();
}

}  // namespace tavro
