#pragma once
// The zone the user's clock shows, read afresh on every call (TZ first,
// then the system's setting), as the identifier the start-time functions
// take ("Europe/Berlin"); "UTC" when none can be found.

#include <string>

namespace tavro {

std::string currentTimeZoneId();

}  // namespace tavro
