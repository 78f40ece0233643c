#include "tools/quenlor/checks.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quenlor::client {

namespace {

std::string Plain(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// The number that all of `text` spells; false for anything else.
bool ReadNumber(const std::string &text, double &value)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && errno != ERANGE;
}

} // namespace

CLI::Validator NumberFrom(double low, double high)
{
    std::string range = "a number from " + Plain(low) + " to " + Plain(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            double value = 0;
            if (!ReadNumber(text, value) || !(value >= low && value <= high)) {
                return "must be " + range + ", not " + text;
            }
            return {};
        },
        "NUMBER in [" + Plain(low) + " - " + Plain(high) + "]");
}

CLI::Validator NumberAbove(double low, double high)
{
    std::string range = "a number above " + Plain(low) + " and at most " + Plain(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            double value = 0;
            if (!ReadNumber(text, value) || !(value > low && value <= high)) {
                return "must be " + range + ", not " + text;
            }
            return {};
        },
        "NUMBER in (" + Plain(low) + " - " + Plain(high) + "]");
}

CLI::Validator WholeNumberFrom(unsigned long long low, unsigned long long high)
{
    std::string range =
        "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            errno = 0;
            unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
            if (!digits || errno == ERANGE || value < low || value > high) {
                return "must be " + range + ", not " + text;
            }
            return {};
        },
        "INT in [" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

} // namespace quenlor::client
