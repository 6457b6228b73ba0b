// The script prelude added to every new engine.
#pragma once

#include <string_view>

namespace tw::json {

/// The array-length, member-name and merge functions the JsonObject
/// operations call (get__count, get__name_All, get__extend). The engine's own
/// JSON object does the serialising and parsing; the prelude leaves it alone.
extern const std::string_view SCRIPT_PRELUDE;

}  // namespace tw::json
