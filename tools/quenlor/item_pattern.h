// Item patterns, as `watch --filter` takes them: `*` stands for any run of
// characters (none too), `?` for any one character, every other character
// for itself, case and all; the pattern must match the whole item ID, so
// `Demo.Tank.*` matches every item below Demo.Tank and `*Level` every item
// whose ID ends in Level. Pure functions; any thread.
#pragma once

#include <string_view>

namespace quenlor::client {

bool MatchesPattern(std::string_view pattern, std::string_view id);

} // namespace quenlor::client
