// Register maps: one device's tags as a CSV table, the form in which device
// manuals give them, turned into the JSON configuration and back.
//
// Columns are found by their header, in any order and case: name, register
// type, address (protocol address, from 0) or reference (reference number:
// 40001 or 400001 is the first holding register), data type, length, word
// order, byte order, bit, read only, scale low, scale high, raw low, raw
// high, description. A dotted name puts the tag into groups below the
// device. docs/configuration.md gives every column's values. Every refused
// cell is named by its line and column. Pure functions, no state.
#pragma once

#include <string>
#include <string_view>

#include "tools/tdb/json_model.h"

namespace quenlor::tdb {

struct ImportTarget {
    std::string device;
    std::string port;
    unsigned slave = 1;
};

// The JSON configuration of one port and one device with the tags of the
// CSV `text`; false with `error`.
bool ImportRegisterMap(std::string_view text, const ImportTarget &target, Json &json,
                       std::string &error);

// The CSV table of the tags of `device` (names below it dotted), with a
// header of every column and protocol addresses.
std::string ExportRegisterMap(const ODevice &device);

} // namespace quenlor::tdb
