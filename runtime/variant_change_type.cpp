// VariantChangeType: conversion between the VARIANT types the system uses,
// by the rules of the Windows VARIANT conversion in the English-US locale.
//
// Every source is first read as a value (an exact integer, a double, text or
// a boolean) and the value is then fitted to the destination type: doubles
// round half to even, anything out of the destination's range is
// DISP_E_OVERFLOW (but an integer keeps its bits between the signed and the
// unsigned type of its width), VT_NULL and unreadable text are
// DISP_E_TYPEMISMATCH. The
// result is built aside and stored only on success, so a failed conversion
// leaves the destination as it was and source and destination may be one.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "common/com_api.h"
#include "runtime/variant_date.h"
#include "runtime/variant_internal.h"
#include "runtime/variant_text.h"

using namespace quenlor::runtime;

namespace {

// A source value, read by its own type.
struct Value {
    enum Kind { kInteger, kReal, kBool } kind = kInteger;
    bool negative = false; // kInteger: sign and magnitude, exact
    uint64_t magnitude = 0;
    double real = 0.0; // kReal
    bool isR4 = false; // kReal that came from a VT_R4 (formats with 7 digits)
    bool isDate = false;
    bool boolean = false; // kBool
    // kInteger read from an integer VARIANT: its width in bits and sign; 0
    // for any other source.
    int integerBits = 0;
    bool integerSigned = false;
};

Value FromSigned(int64_t v)
{
    Value value;
    value.negative = v < 0;
    value.magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return value;
}

Value FromUnsigned(uint64_t v)
{
    Value value;
    value.magnitude = v;
    return value;
}

Value FromReal(double v)
{
    Value value;
    value.kind = Value::kReal;
    value.real = v;
    return value;
}

double AsDouble(const Value &v)
{
    switch (v.kind) {
    case Value::kReal:
        return v.real;
    case Value::kBool:
        return v.boolean ? -1.0 : 0.0;
    case Value::kInteger:
        break;
    }
    const auto m = static_cast<double>(v.magnitude);
    return v.negative ? -m : m;
}

double RoundHalfEven(double x)
{
    const double floor = std::floor(x);
    const double diff = x - floor;
    if (diff > 0.5) {
        return floor + 1.0;
    }
    if (diff < 0.5) {
        return floor;
    }
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

struct IntegerRange {
    __int128 min;
    __int128 max;
    int bits;
    bool isSigned;
};

bool IntegerRangeOf(VARTYPE vt, IntegerRange *range)
{
    switch (vt) {
    case VT_I1:
        *range = {INT8_MIN, INT8_MAX, 8, true};
        return true;
    case VT_UI1:
        *range = {0, UINT8_MAX, 8, false};
        return true;
    case VT_I2:
        *range = {INT16_MIN, INT16_MAX, 16, true};
        return true;
    case VT_UI2:
        *range = {0, UINT16_MAX, 16, false};
        return true;
    case VT_I4:
    case VT_INT:
        *range = {INT32_MIN, INT32_MAX, 32, true};
        return true;
    case VT_UI4:
    case VT_UINT:
        *range = {0, UINT32_MAX, 32, false};
        return true;
    case VT_I8:
        *range = {INT64_MIN, INT64_MAX, 64, true};
        return true;
    case VT_UI8:
        *range = {0, UINT64_MAX, 64, false};
        return true;
    default:
        return false;
    }
}

// The value as an integer of the range, or DISP_E_OVERFLOW.
HRESULT ToInteger(const Value &v, const IntegerRange &range, __int128 *out)
{
    __int128 result;
    if (v.kind == Value::kBool) {
        // True is all bits set at the destination's width: 255 for VT_UI1.
        if (!v.boolean) {
            result = 0;
        } else if (range.isSigned) {
            result = -1;
        } else {
            result = range.max;
        }
    } else if (v.kind == Value::kInteger) {
        result =
            v.negative ? -static_cast<__int128>(v.magnitude) : static_cast<__int128>(v.magnitude);
    } else {
        const double r = RoundHalfEven(v.real);
        // max + 1 is a power of two and so exact as a double.
        const double low = static_cast<double>(range.min);
        const double highExclusive = std::ldexp(1.0, range.isSigned ? range.bits - 1 : range.bits);
        if (!(r >= low && r < highExclusive)) {
            return DISP_E_OVERFLOW;
        }
        result = static_cast<__int128>(r);
    }
    if (result < range.min || result > range.max) {
        return DISP_E_OVERFLOW;
    }
    *out = result;
    return S_OK;
}

void StoreInteger(VARIANT *dest, VARTYPE vt, __int128 v)
{
    switch (vt) {
    case VT_I1:
        dest->cVal = static_cast<CHAR>(v);
        break;
    case VT_UI1:
        dest->bVal = static_cast<BYTE>(v);
        break;
    case VT_I2:
        dest->iVal = static_cast<SHORT>(v);
        break;
    case VT_UI2:
        dest->uiVal = static_cast<USHORT>(v);
        break;
    case VT_I4:
    case VT_INT:
        dest->lVal = static_cast<LONG>(v);
        break;
    case VT_UI4:
    case VT_UINT:
        dest->ulVal = static_cast<ULONG>(v);
        break;
    case VT_I8:
        dest->llVal = static_cast<LONGLONG>(v);
        break;
    case VT_UI8:
        dest->ullVal = static_cast<ULONGLONG>(v);
        break;
    default:
        break;
    }
}

HRESULT AllocText(const std::u16string &text, VARIANT *dest)
{
    dest->bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR *>(text.data()),
                                      static_cast<UINT>(text.size()));
    return dest->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT ToText(const Value &v, USHORT flags, VARIANT *dest)
{
    std::u16string text;
    switch (v.kind) {
    case Value::kBool:
        if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
            text = v.boolean ? u"True" : u"False";
        } else {
            text = v.boolean ? u"-1" : u"0";
        }
        break;
    case Value::kInteger:
        text = FormatUnsigned(v.magnitude);
        if (v.negative) {
            text.insert(text.begin(), u'-');
        }
        break;
    case Value::kReal:
        if (v.isDate) {
            if (!FormatDate(v.real, &text)) {
                return E_INVALIDARG;
            }
        } else {
            text = FormatReal(v.real, v.isR4 ? 7 : 15);
        }
        break;
    }
    return AllocText(text, dest);
}

// Fits a value read from the source to a scalar destination type.
HRESULT FromValue(const Value &v, USHORT flags, VARTYPE vt, VARIANT *dest)
{
    IntegerRange range;
    if (IntegerRangeOf(vt, &range)) {
        __int128 i;
        if (v.kind == Value::kInteger && v.integerBits == range.bits &&
            v.integerSigned != range.isSigned) {
            // Between the signed and the unsigned integer of one width the
            // bits are kept, without a range check, as Windows converts them.
            const auto bits = static_cast<__int128>(v.magnitude);
            StoreInteger(dest, vt, v.negative ? -bits : bits);
            return S_OK;
        }
        const HRESULT hr = ToInteger(v, range, &i);
        if (SUCCEEDED(hr)) {
            StoreInteger(dest, vt, i);
        }
        return hr;
    }
    switch (vt) {
    case VT_R4: {
        const double d = AsDouble(v);
        if (d > FLT_MAX || d < -FLT_MAX) {
            return DISP_E_OVERFLOW;
        }
        dest->fltVal = static_cast<float>(d);
        return S_OK;
    }
    case VT_R8:
        dest->dblVal = AsDouble(v);
        return S_OK;
    case VT_DATE: {
        const double d = AsDouble(v);
        if (!(d > kMinDate - 1.0 && d < kMaxDate + 1.0)) {
            return DISP_E_OVERFLOW;
        }
        dest->date = d;
        return S_OK;
    }
    case VT_BOOL: {
        bool b;
        if (v.kind == Value::kBool) {
            b = v.boolean;
        } else if (v.kind == Value::kInteger) {
            b = v.magnitude != 0;
        } else {
            b = v.real != 0.0; // NaN counts as true
        }
        dest->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    case VT_BSTR:
        return ToText(v, flags, dest);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Text to a scalar destination type.
HRESULT FromText(BSTR bstr, USHORT flags, VARTYPE vt, VARIANT *dest)
{
    // The text ends at its first zero unit, as Windows reads it.
    std::u16string_view text;
    if (bstr != nullptr) {
        text = std::u16string_view(reinterpret_cast<const char16_t *>(bstr), SysStringLen(bstr));
        text = text.substr(0, text.find(u'\0'));
    }
    if (vt == VT_DATE) {
        double date;
        if (!ParseDate(text, &date)) {
            return DISP_E_TYPEMISMATCH;
        }
        dest->date = date;
        return S_OK;
    }
    if (vt == VT_BOOL) {
        bool b;
        if (ParseBoolWord(text, &b)) {
            dest->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    ParsedNumber number;
    switch (ParseNumber(text, &number)) {
    case ParseResult::kMismatch:
        return DISP_E_TYPEMISMATCH;
    case ParseResult::kOverflow:
        return DISP_E_OVERFLOW;
    case ParseResult::kOk:
        break;
    }
    Value v;
    if (number.isInteger) {
        v.negative = number.negative;
        v.magnitude = number.magnitude;
    } else {
        v = FromReal(number.real);
    }
    return FromValue(v, flags, vt, dest);
}

bool ReadPlainValue(const VARIANT &src, Value *v);

// Reads a scalar source. False when its type has no value to convert.
bool ReadValue(const VARIANT &src, Value *v)
{
    IntegerRange range;
    if (src.vt != VT_EMPTY && IntegerRangeOf(src.vt, &range)) {
        const bool read = ReadPlainValue(src, v);
        v->integerBits = range.bits;
        v->integerSigned = range.isSigned;
        return read;
    }
    return ReadPlainValue(src, v);
}

// ReadValue without the width of an integer source.
bool ReadPlainValue(const VARIANT &src, Value *v)
{
    switch (src.vt) {
    case VT_EMPTY:
        *v = FromSigned(0);
        return true;
    case VT_I1:
        *v = FromSigned(src.cVal);
        return true;
    case VT_I2:
        *v = FromSigned(src.iVal);
        return true;
    case VT_I4:
    case VT_INT:
        *v = FromSigned(src.lVal);
        return true;
    case VT_I8:
        *v = FromSigned(src.llVal);
        return true;
    case VT_UI1:
        *v = FromUnsigned(src.bVal);
        return true;
    case VT_UI2:
        *v = FromUnsigned(src.uiVal);
        return true;
    case VT_UI4:
    case VT_UINT:
        *v = FromUnsigned(src.ulVal);
        return true;
    case VT_UI8:
        *v = FromUnsigned(src.ullVal);
        return true;
    case VT_R4:
        *v = FromReal(src.fltVal);
        v->isR4 = true;
        return true;
    case VT_R8:
        *v = FromReal(src.dblVal);
        return true;
    case VT_DATE:
        *v = FromReal(src.date);
        v->isDate = true;
        return true;
    case VT_BOOL:
        v->kind = Value::kBool;
        v->boolean = src.boolVal != VARIANT_FALSE;
        return true;
    default:
        return false;
    }
}

bool IsSupportedScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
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
    case VT_ERROR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

bool IsSupportedType(VARTYPE vt)
{
    if ((vt & VT_BYREF) != 0) {
        return false;
    }
    if ((vt & VT_ARRAY) != 0) {
        const auto base = static_cast<VARTYPE>(vt & ~VT_ARRAY);
        return base == VT_VARIANT ||
               (IsValidVariantBaseType(base) && base != VT_EMPTY && base != VT_NULL);
    }
    return IsSupportedScalar(vt);
}

// A reference source read as the value it points at (sharing, not owning,
// what it holds). False for a reference the conversion cannot follow.
bool Dereference(const VARIANT &src, VARIANT *plain)
{
    const auto base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    if (src.byref == nullptr) {
        return false;
    }
    if (base == VT_VARIANT) {
        std::memcpy(plain, src.pvarVal, sizeof *plain);
        return (plain->vt & VT_BYREF) == 0;
    }
    VariantInit(plain);
    plain->vt = base;
    if ((base & VT_ARRAY) != 0) {
        plain->parray = *src.pparray;
        return true;
    }
    size_t size;
    switch (base) {
    case VT_I1:
    case VT_UI1:
        size = 1;
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        size = 2;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        size = 4;
        break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        size = 8;
        break;
    default:
        return false;
    }
    std::memcpy(&plain->llVal, src.byref, size);
    return true;
}

HRESULT Convert(const VARIANT &src, USHORT flags, VARTYPE vt, VARIANT *result)
{
    if (src.vt == vt) {
        return VariantCopy(result, &src);
    }
    if (!IsSupportedType(src.vt)) {
        return DISP_E_BADVARTYPE;
    }
    // Arrays convert only to their own type.
    if ((vt & VT_ARRAY) != 0 || (src.vt & VT_ARRAY) != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_EMPTY && src.vt != VT_NULL) {
        return S_OK;
    }
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY) {
            return DISP_E_TYPEMISMATCH;
        }
        result->vt = VT_NULL;
        return S_OK;
    }
    HRESULT hr;
    switch (src.vt) {
    case VT_NULL:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return DISP_E_TYPEMISMATCH;
    case VT_ERROR:
        if (vt != VT_I4 && vt != VT_UI4) {
            return DISP_E_TYPEMISMATCH;
        }
        result->lVal = src.scode;
        hr = S_OK;
        break;
    case VT_BSTR:
        if (vt == VT_ERROR || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            return DISP_E_TYPEMISMATCH;
        }
        hr = FromText(src.bstrVal, flags, vt, result);
        break;
    default: {
        if (vt == VT_ERROR) {
            if (src.vt != VT_I4 && src.vt != VT_UI4) {
                return DISP_E_TYPEMISMATCH;
            }
            result->scode = src.lVal;
            hr = S_OK;
            break;
        }
        if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            return DISP_E_TYPEMISMATCH;
        }
        if (src.vt == VT_EMPTY && vt == VT_BSTR) {
            hr = AllocText(std::u16string(), result);
            break;
        }
        Value value;
        if (!ReadValue(src, &value)) {
            return DISP_E_TYPEMISMATCH;
        }
        hr = FromValue(value, flags, vt, result);
        break;
    }
    }
    if (SUCCEEDED(hr)) {
        result->vt = vt;
    }
    return hr;
}

} // namespace

extern "C" {

HRESULT VariantChangeTypeEx(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt)
{
    // Only the English-US conventions exist here, whatever the locale.
    (void)lcid;
    if (pvargDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    if (pvarSrc->vt == vt) {
        return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);
    }
    if (!IsSupportedType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT plain;
    const VARIANT *source = pvarSrc;
    if ((pvarSrc->vt & VT_BYREF) != 0) {
        if (!Dereference(*pvarSrc, &plain)) {
            return DISP_E_BADVARTYPE;
        }
        source = &plain;
    }
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(*source, wFlags, vt, &result);
    if (FAILED(hr)) {
        return hr;
    }
    const HRESULT cleared = VariantClear(pvargDest);
    if (FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    std::memcpy(pvargDest, &result, sizeof result);
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG *pvargDest, const VARIANTARG *pvarSrc, USHORT wFlags,
                          VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_SYSTEM_DEFAULT, wFlags, vt);
}

} // extern "C"
