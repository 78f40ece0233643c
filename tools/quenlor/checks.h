// Checks of the numbers on the command line, for CLI11's options. Each
// refusal names the range in plain numbers and the text that was given
// ("--seconds: must be a number above 0, not 0"); NaN and infinities are
// refused wherever a range is asked for. Pure functions; any thread.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace quenlor::client {

// A number from `low` to `high`, both included.
CLI::Validator NumberFrom(double low, double high);
// A number above `low`, which is not included, up to `high`, which is.
CLI::Validator NumberAbove(double low, double high);
// A whole number from `low` to `high`, both included.
CLI::Validator WholeNumberFrom(unsigned long long low, unsigned long long high);

} // namespace quenlor::client
