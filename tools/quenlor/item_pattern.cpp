#include "tools/quenlor/item_pattern.h"

namespace quenlor::client {

bool MatchesPattern(std::string_view pattern, std::string_view id)
{
    size_t p = 0;
    size_t i = 0;
    // Where the last `*` was, and the character of `id` that it covers up to.
    size_t star = std::string_view::npos;
    size_t resume = 0;
    while (i < id.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == id[i])) {
            ++p;
            ++i;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = i;
        } else if (star != std::string_view::npos) {
            // The last `*` takes one character more.
            p = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace quenlor::client
