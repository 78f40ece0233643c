// Values that people give, as VARIANTs of an item's type: text from the
// command line or an MQTT message, and JSON values.
//
// The rules are strict and the same everywhere a person types a value:
// - numbers: an optional sign, digits, optionally one point and more
//   digits, optionally an exponent (e or E, an optional sign, digits);
//   nothing else: no spaces, no thousands separators, no currency, no
//   hexadecimal, no nan or inf, and never the locale's notation. An item of
//   an integer type takes whole numbers in its range (12.0 and 1e3 are
//   whole); a VT_R4 item takes the magnitudes a single can hold.
// - booleans: true or false.
// - text (VT_BSTR items): the text as it is, if it is valid UTF-8.
// A JSON number or boolean is taken as that number or boolean (a JSON
// integer exactly, beyond what a double holds); a JSON string follows the
// rules for text. Items of any other type take no value from a person.
//
// A refusal gives DISP_E_TYPEMISMATCH (not a value of the type) or
// DISP_E_OVERFLOW (out of the type's range), and a line saying what was
// expected, such as `not a number: "21,5" (decimals take a point)`. On a
// refusal `value` is left empty. The caller clears the VARIANT. What
// client programs write through the interfaces keeps the VARIANT
// conversion: this is only for people's input. No state; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/com_api.h"

namespace quenlor::client {

struct ValueInput {
    HRESULT result = S_OK;
    std::string error; // empty when the value was taken
};

ValueInput TextToValue(std::string_view text, VARTYPE type, VARIANT &value);
// A JSON number, boolean or string; anything else is refused with
// E_INVALIDARG.
ValueInput JsonToValue(const nlohmann::json &json, VARTYPE type, VARIANT &value);

// `text` in double quotes as a message shows it: control characters,
// quotes, backslashes and bytes above 0x7E escaped (\n, \", \\, \xNN), and
// only its first 40 bytes, with "..." after the closing quote when longer.
std::string QuoteInput(std::string_view text);

} // namespace quenlor::client
