// Arbitrary bytes as a set request: the first byte chooses the item's type,
// the rest up to the first 0xFF byte is the topic path and what follows is
// the payload. Whatever the bytes:
// - a path that names an item is the one escaping gives for that item, and
//   any item ID's path names that ID again;
// - a payload or text value is either taken, as a VARIANT of the type, or
//   refused with a failure, a message and an empty VARIANT; a payload with
//   a NUL byte is always refused;
// - a number taken from text reads back to the same number where the type
//   holds it exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/quenlor/bridge_messages.h"
#include "tools/quenlor/value_input.h"

namespace {

using namespace quenlor::client;

constexpr VARTYPE kTypes[] = {VT_I1,  VT_UI1, VT_I2, VT_UI2,  VT_I4,   VT_UI4,  VT_I8,
                              VT_UI8, VT_R4,  VT_R8, VT_BOOL, VT_BSTR, VT_DATE, VT_INT};

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void CheckOutcome(const ValueInput &input, const VARIANT &value, VARTYPE type)
{
    if (SUCCEEDED(input.result)) {
        Check(input.error.empty());
        Check(value.vt == type);
    } else {
        Check(!input.error.empty());
        Check(value.vt == VT_EMPTY);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    VARTYPE type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t split = rest.find('\xFF');
    std::string_view path = rest.substr(0, split);
    std::string_view payload =
        split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    std::string id;
    if (ItemIdOfTopicPath(path, id)) {
        Check(ItemTopicPath(id) == path);
    }
    std::string back;
    Check(ItemIdOfTopicPath(ItemTopicPath(path), back) && back == path);

    VARIANT value;
    ValueInput input = SetPayloadToValue(payload, type, value);
    CheckOutcome(input, value, type);
    if (payload.find('\0') != std::string_view::npos) {
        Check(input.result == E_INVALIDARG);
    }
    VariantClear(&value);

    input = TextToValue(payload, type, value);
    CheckOutcome(input, value, type);
    if (SUCCEEDED(input.result) && type == VT_R8) {
        // Taken text is a plain decimal number, which strtod reads alike.
        Check(std::strtod(std::string(payload).c_str(), nullptr) == value.dblVal);
    }
    if (SUCCEEDED(input.result) && type == VT_I8 &&
        payload.find_first_of(".eE") == std::string_view::npos) {
        Check(std::strtoll(std::string(payload).c_str(), nullptr, 10) == value.llVal);
    }
    VariantClear(&value);
    return 0;
}
