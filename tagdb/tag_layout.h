// Tag layouts: which combinations of data type, register type, length and
// the tag options (`byteOrder`, `bit`, `readOnly`) the Modbus master decodes
// and encodes exactly. Every other combination is refused: by the
// configuration tool when it builds a file, and by the loader, which marks
// such a tag so that it is served with quality 0x04 (configuration error).
//
// The rules are constants; the functions read only the tag's configuration
// fields, which stay put while clients are connected, and take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/com_types.h"

namespace quenlor {

class OModbusTag;

// Bytes of a text tag at most: the least that every framing carries in one
// read or write.
constexpr uint16_t kMaxTextLength = 240;

// A refused layout: the field it concerns, as the JSON configuration names
// it, and why, in words that name what is allowed.
struct LayoutFault {
    const char *field;
    std::string what;
};

// The lengths that `dataType` allows on `registerType`, in words ("1",
// "2 or 4", "even numbers 2 to 240"); empty when the type is not served
// there at all.
std::string AllowedLengths(VARTYPE dataType, uint32_t registerType);

// Why `tag` cannot be decoded exactly, or nothing when it can.
std::optional<LayoutFault> CheckLayout(const OModbusTag &tag);

} // namespace quenlor
