/*
 * Converts user input to a VARIANT of a requested type by building a source VARIANT and letting
 * VariantChangeType do the work. JSON strings take the same path as plain text, so "on" means the
 * same in both.
 */
#include "tools/quenlor/value_input.h"

#include <cctype>

#include "common/olestr.h"
#include "common/text.h"

namespace quenlor::client {

namespace {

std::string Lower(std::string text)
{
    for (char &c : text) {
        // tolower is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII bytes; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

// `text` as a VARIANT of `type`: the standard conversion from a string,
// and for booleans also true/false/on/off in any case.
HRESULT TextToValue(const std::string &text, VARTYPE type, VARIANT &value)
{
    // Makes the result valid to clear on every return path, including the early errors.
    VariantInit(&value);
    if (type == VT_BOOL) {
        std::string word = Lower(text);
        if (word == "true" || word == "on" || word == "false" || word == "off") {
            value.vt = VT_BOOL;
            value.boolVal = (word == "true" || word == "on") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    // Boolean text other than the four words, such as "1", also goes through the standard
    // conversion.
    std::u16string wide = ToUtf16(text);
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(ToOle(wide.c_str()));
    if (source.bstrVal == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = VariantChangeType(&value, &source, 0, type);
    // The source string is freed whether or not the conversion worked.
    VariantClear(&source);
    return hr;
}

HRESULT JsonToValue(const nlohmann::json &json, VARTYPE type, VARIANT &value)
{
    VariantInit(&value);
    if (json.is_string()) {
        return TextToValue(json.get<std::string>(), type, value);
    }
    VARIANT source;
    VariantInit(&source);
    if (json.is_boolean()) {
        source.vt = VT_BOOL;
        source.boolVal = json.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (json.is_number()) {
        // Every JSON number travels as a double: 21 becomes 21.0 and is then converted to the
        // item's type. Neither source type here owns memory, so no VariantClear is needed.
        source.vt = VT_R8;
        source.dblVal = json.get<double>();
    } else {
        return E_INVALIDARG;
    }
    return VariantChangeType(&value, &source, 0, type);
}

} // namespace quenlor::client
