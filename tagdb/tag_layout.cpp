/*
 * Decides whether a tag's register type, data type, length and options go together, and words the
 * reason when they do not. CheckLayout returns the first fault it meets, so its later tests rely
 * on what the earlier ones settled. The length rules stand twice, as a test in LengthAllowed and
 * as text in AllowedLengths, and the two have to change together.
 */
#include "tagdb/tag_layout.h"

#include "tagdb/tag.h"

namespace quenlor {

namespace {

bool IsCoilType(uint32_t registerType)
{
    return registerType == kCoilInput || registerType == kCoilOutput;
}

bool LengthAllowed(VARTYPE dataType, uint32_t registerType, uint16_t length)
{
    if (IsCoilType(registerType)) {
        return dataType == VT_BOOL && length == 1;
    }
    switch (dataType) {
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
    case VT_UI1:
        return length == 1;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return length == 2;
    case VT_R8:
        return length == 2 || length == 4;
    case VT_I8:
    case VT_UI8:
        return length == 4;
    case VT_BSTR:
        // A register carries two characters, so an even count fills whole registers: 240
        // characters take 120 registers, while 7 is refused.
        return length >= 2 && length <= kMaxTextLength && length % 2 == 0;
    default:
        return false;
    }
}

} // namespace

std::string AllowedLengths(VARTYPE dataType, uint32_t registerType)
{
    // A value such as 7 is no coil type either, so without this test it would be treated as a
    // register below.
    if (registerType > kRegOutput) {
        return {};
    }
    if (IsCoilType(registerType)) {
        return dataType == VT_BOOL ? "1" : "";
    }
    switch (dataType) {
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
    case VT_UI1:
        return "1";
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return "2";
    case VT_R8:
        return "2 or 4";
    case VT_I8:
    case VT_UI8:
        return "4";
    case VT_BSTR:
        return "even numbers 2 to " + std::to_string(kMaxTextLength);
    default:
        return {};
    }
}

std::optional<LayoutFault> CheckLayout(const OModbusTag &tag)
{
    if (tag.registerType > kRegOutput) {
        return LayoutFault{"registerType", "not a register type (0 to 3)"};
    }
    const std::string allowed = AllowedLengths(tag.dataType, tag.registerType);
    // No length would do, so the data type is at fault. VT_I4 on a coil stops here; VT_I4 with
    // length 1 on a register goes on to the length test.
    if (allowed.empty()) {
        return LayoutFault{"dataType", IsCoilType(tag.registerType)
                                           ? "a coil holds only VT_BOOL"
                                           : "this type is not served from registers (VT_BOOL, "
                                             "VT_I2, VT_UI1, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_R8, "
                                             "VT_I8, VT_UI8 or VT_BSTR)"};
    }
    if (!LengthAllowed(tag.dataType, tag.registerType, tag.length)) {
        return LayoutFault{"length", "length " + std::to_string(tag.length) +
                                         " does not fit the type, which allows " + allowed};
    }
    if (tag.byteOrder > 1) {
        return LayoutFault{"byteOrder", "byte order 0 (as sent) or 1 (bytes swapped)"};
    }
    // Past the range test, a non-zero byte order can only be 1.
    if (tag.byteOrder && IsCoilType(tag.registerType)) {
        return LayoutFault{"byteOrder", "a coil has no bytes to swap"};
    }
    if (tag.byteOrder && tag.dataType == VT_BSTR) {
        return LayoutFault{"byteOrder",
                           "a text takes its characters in register order, one per byte"};
    }
    if (tag.readOnly > 1) {
        return LayoutFault{"readOnly", "read-only 0 or 1"};
    }
    // kNoBit is 0xFFFF and would fail the range test, so it is taken out first. A tag that passes
    // both tests below has length 1, the only one VT_BOOL allows.
    if (tag.bit != OModbusTag::kNoBit) {
        if (tag.bit > 15) {
            return LayoutFault{"bit", "a bit of a register is 0 to 15"};
        }
        if (IsCoilType(tag.registerType) || tag.dataType != VT_BOOL) {
            return LayoutFault{"bit", "a bit is a VT_BOOL tag of a register"};
        }
    }
    return std::nullopt;
}

} // namespace quenlor
