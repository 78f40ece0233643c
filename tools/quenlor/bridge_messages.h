// The bridge's topics and set requests, as pure functions of their text.
//
// An item's topic path is its ID with each name between the dots made one
// topic level. A name is written as it is, except for the bytes that a
// topic level cannot carry or that would change its meaning: '%', '/',
// '+', '#', the control bytes 0x00-0x1F and 0x7F are each written as '%'
// and two upper-case hexadecimal digits ("Tank/2" becomes "Tank%2F2",
// "50%" becomes "50%25"). Reading a path back takes only what escaping
// gives: a level with a '.' in it, a '%' without two upper-case hexadecimal
// digits, or a byte written as %XX that needs no escape (%41 for "A") names
// no item, so that every item has exactly one topic and access rules
// written for the published topics hold for the set requests too.
//
// A set request's payload is a JSON number, boolean or string, or plain
// text, read by the rules of value_input.h; a payload with a NUL byte,
// empty or only white space, a JSON object, array or null, or broken JSON
// that opens like an object or array is refused with E_INVALIDARG. No
// state; any thread.
#pragma once

#include <string>
#include <string_view>

#include "tools/quenlor/value_input.h"

namespace quenlor::client {

std::string ItemTopicPath(std::string_view id);
// The item ID of a topic path; false if the path is not one that
// ItemTopicPath gives.
bool ItemIdOfTopicPath(std::string_view path, std::string &id);

// The payload of a set request as a VARIANT of `type`; the caller clears it.
ValueInput SetPayloadToValue(std::string_view payload, VARTYPE type, VARIANT &value);

} // namespace quenlor::client
