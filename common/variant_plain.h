// Which VARIANTs hold no resource.
//
// A VARIANT of a plain type keeps its whole value in the 16 bytes of its
// union: no string, array or interface that VariantClear must free or
// VariantCopy must duplicate. Code on a hot path copies and overwrites such
// values directly and calls the runtime only for the others. Pure function,
// usable from every layer and thread.
#pragma once

#include "common/com_types.h"

namespace quenlor {

constexpr bool HoldsNoResource(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

} // namespace quenlor
