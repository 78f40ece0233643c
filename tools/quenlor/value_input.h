// Values that people give, as VARIANTs of an item's type: text from the
// command line or an MQTT message, and JSON values. Conversions follow the
// standard VARIANT rules (VariantChangeType); booleans also take true,
// false, on and off in any case. The caller clears the VARIANT.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/com_api.h"

namespace quenlor::client {

HRESULT TextToValue(const std::string &text, VARTYPE type, VARIANT &value);
// A JSON number, boolean or string; anything else is E_INVALIDARG.
HRESULT JsonToValue(const nlohmann::json &json, VARTYPE type, VARIANT &value);

} // namespace quenlor::client
