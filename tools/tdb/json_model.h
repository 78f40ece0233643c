// The configuration tool's JSON form of a tag database.
//
// DumpDocument gives every stored field of the tree under the model's own
// field names (plus "schema", the document schema read); BuildDocument
// makes a document from such a JSON text, taking the model's defaults for
// missing keys, and refuses anything that the system could not serve as
// written. Dumping a file the tool wrote and building the dump gives back
// the same bytes: numbers are exact, a non-finite double is a string
// ("NaN", "Infinity", "-Infinity" or "0x" and its 16 hex digits), and a text
// that is not well-formed UTF-16 is an array of its code units.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tagdb/doc.h"

namespace quenlor::tdb {

using Json = nlohmann::ordered_json;

Json DumpDocument(const CDoc &doc);

// Fills the empty document `doc` from `json`. On a refusal returns false with
// `error` naming the JSON path (a JSON pointer) and the fault. What is
// served but better changed (a name that the MQTT bridge must escape) goes
// to `warnings`, path first, when given.
bool BuildDocument(const Json &json, CDoc &doc, std::string &error,
                   std::vector<std::string> *warnings = nullptr);

} // namespace quenlor::tdb
