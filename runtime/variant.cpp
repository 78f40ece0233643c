// VARIANT lifetime: initialise, clear and deep copy.
#include <cstring>

#include "common/com_api.h"
#include "common/variant_plain.h"
#include "runtime/variant_internal.h"

namespace quenlor::runtime {

bool IsValidVariantBaseType(VARTYPE vt)
{
    return HoldsNoResource(vt) || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
           vt == VT_DECIMAL;
}

} // namespace quenlor::runtime

using namespace quenlor::runtime;

namespace {

// Arrays and references may also hold VARIANTs; a plain VT_VARIANT may not.
bool IsValidVariantType(VARTYPE vt)
{
    if ((vt & VT_BYREF) != 0) {
        const auto base = static_cast<VARTYPE>(vt & ~(VT_BYREF | VT_ARRAY));
        return base == VT_VARIANT ||
               (IsValidVariantBaseType(base) && base != VT_EMPTY && base != VT_NULL);
    }
    if ((vt & VT_ARRAY) != 0) {
        const auto base = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        return base == VT_VARIANT ||
               (IsValidVariantBaseType(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return IsValidVariantBaseType(vt);
}

} // namespace

extern "C" {

void VariantInit(VARIANTARG *pvarg)
{
    if (pvarg != nullptr) {
        pvarg->vt = VT_EMPTY;
        pvarg->wReserved1 = 0;
        pvarg->wReserved2 = 0;
        pvarg->wReserved3 = 0;
    }
}

HRESULT VariantClear(VARIANTARG *pvarg)
{
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    const VARTYPE vt = pvarg->vt;
    if (!IsValidVariantType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    // A reference owns nothing.
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            ReleaseInterface(pvarg->punkVal);
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG *pvargDest, const VARIANTARG *pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    const VARTYPE vt = pvargSrc->vt;
    if (!IsValidVariantType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    // Built aside first, so a failed copy leaves the destination as it was.
    VARIANT copy;
    std::memcpy(&copy, pvargSrc, sizeof copy);
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            const HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            AddRefInterface(copy.punkVal);
        }
    }
    const HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    std::memcpy(pvargDest, &copy, sizeof copy);
    return S_OK;
}

} // extern "C"
