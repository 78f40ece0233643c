#include "group/value_conversion.h"

#include <cstring>

namespace quenlor {

HRESULT ConvertValue(VARIANT &out, const VARIANT &in, VARTYPE type)
{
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

} // namespace quenlor
