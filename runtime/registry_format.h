// The text form of the registry file (see registry.h): a header line, then
// a "[ROOT\path]" line for each key followed by its values, one a line, in
// the order of the tree. Reading refuses a malformed file with the line and
// the fault; writing gives text that reads back to the same tree. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/registry_tree.h"

namespace quenlor::registry {

// The first line of every registry file.
inline constexpr std::string_view kRegistryHeader = "Quenlor Registry 1";

struct ParseError {
    size_t line = 0; // 1-based
    std::string message;
};

// Fills `tree` (which should be empty) from the text of a registry file.
std::optional<ParseError> ParseRegistryText(std::string_view text, RegTree &tree);

// The text of a registry file holding `tree`.
std::string FormatRegistryText(const RegTree &tree);

} // namespace quenlor::registry
