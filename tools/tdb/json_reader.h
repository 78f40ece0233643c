// Reading a JSON description before anything is built from it.
//
// ReadJson checks the whole text in one pass that builds nothing (the JSON
// library's event interface): the syntax, keys that appear once in their
// object (the library would keep the last silently), and a nesting depth of
// at most kMaxJsonDepth containers, so that a hostile file cannot exhaust
// the stack of the library's recursive copy and destruction later. Only a text that
// passes is turned into a tree. Errors name the place as a JSON pointer
// (RFC 6901), like the model's own refusals. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "tools/tdb/json_model.h"

namespace quenlor::tdb {

// Far above the deepest description the model holds: groups nest 64 levels
// and take two JSON levels each, with a few more for a tag and its texts.
inline constexpr size_t kMaxJsonDepth = 256;

// Fills `json` from `text`. On a refusal returns false with `error` naming
// the JSON path and the fault.
bool ReadJson(std::string_view text, Json &json, std::string &error);

// `key` as one reference token of a JSON pointer ("~" and "/" escaped).
std::string PointerToken(std::string_view key);

} // namespace quenlor::tdb
