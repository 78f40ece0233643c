#include "group/value_conversion.h"

#include <cstring>

namespace quenlor {

namespace {

// A type whose value lies whole in the VARIANT, so that a copy is the bytes.
bool HoldsItsValue(VARTYPE vt)
{
    return vt == VT_NULL || vt == VT_ERROR || (vt != VT_BSTR && IsConvertibleType(vt));
}

} // namespace

HRESULT ConvertValue(VARIANT &out, const VARIANT &in, VARTYPE type)
{
    if ((type == VT_EMPTY || type == in.vt) && HoldsItsValue(in.vt)) {
        std::memcpy(static_cast<void *>(&out), &in, sizeof(out));
        return S_OK;
    }
    std::memset(static_cast<void *>(&out), 0, sizeof(out));
    // The Windows declarations take a non-const source; it is not changed.
    VARIANT *source = const_cast<VARIANT *>(&in);
    HRESULT hr = (type == VT_EMPTY || type == in.vt) ? VariantCopy(&out, source)
                                                     : VariantChangeType(&out, source, 0, type);
    if (SUCCEEDED(hr)) {
        return S_OK;
    }
    VariantClear(&out);
    std::memset(static_cast<void *>(&out), 0, sizeof(out));
    return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : OPC_E_BADTYPE;
}

bool IsConvertibleType(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
        return true;
    default:
        return false;
    }
}

} // namespace quenlor
