// OTag::SetValue and OAnalogData::Scale: every new value of a tag passes
// here, whether read from a device, simulated or written by a client.
// SetValue runs inside its caller's hold of tagLock (tagdb/tag_lock.h).
#include <cmath>

#include "common/com_api.h"
#include "common/variant_plain.h"
#include "tagdb/analog_data.h"
#include "tagdb/tag.h"

namespace quenlor {

namespace {

// The number that `v` holds, by its own type. Other types go through the
// standard conversion to VT_R8; false if that fails.
bool AsDouble(const VARIANT &v, double &x)
{
    switch (v.vt) {
    case VT_I2:
        x = v.iVal;
        return true;
    case VT_I4:
        x = v.lVal;
        return true;
    case VT_R4:
        x = v.fltVal;
        return true;
    case VT_R8:
        x = v.dblVal;
        return true;
    case VT_UI1:
        x = v.bVal;
        return true;
    case VT_UI2:
        x = v.uiVal;
        return true;
    default:
        break;
    }
    VARIANT converted;
    VariantInit(&converted);
    // The system headers declare the source without const; it is only read.
    if (FAILED(VariantChangeType(&converted, const_cast<VARIANT *>(&v), 0, VT_R8))) {
        return false;
    }
    x = converted.dblVal;
    return true;
}

// Limits to [low, high]; a quotient that is not a number goes to the low end.
double Limit(double x, double low, double high)
{
    if (std::isnan(x) || x < low) {
        return low;
    }
    if (x > high) {
        return high;
    }
    return x;
}

} // namespace

double OAnalogData::Scale(double x, ScaleDirection direction) const
{
    const bool squareRoot = (flags & kSquareRoot) != 0;
    if (direction == ScaleDirection::Read) {
        double result =
            squareRoot
                ? std::sqrt(x - rawLow) * (euHigh - euLow) / std::sqrt(rawHigh - rawLow) + euLow
                : (x - rawLow) / (rawHigh - rawLow) * (euHigh - euLow) + euLow;
        return Limit(result, euLow, euHigh);
    }
    double result =
        squareRoot ? std::sqrt(x - euLow) * (rawHigh - rawLow) / std::sqrt(euHigh - euLow) + rawLow
                   : (x - euLow) / (euHigh - euLow) * (rawHigh - rawLow) + rawLow;
    return Limit(result, rawLow, rawHigh);
}

bool OTag::SetValue(const VARIANT &v, ScaleDirection direction)
{
    double x = 0;
    if (analog && dataType != VT_BOOL && dataType != VT_BSTR && analogData && AsDouble(v, x)) {
        if (!HoldsNoResource(value.vt)) {
            VariantClear(&value);
        }
        value.vt = VT_R8;
        value.dblVal = analogData->Scale(x, direction);
        return true;
    }
    // A value with no number in it (a text that is no number, say) is kept
    // as it came; a write then fails when it converts it to the tag's type.
    if (&v == &value) {
        return true;
    }
    // Every poll stores every tag: the common case takes no runtime calls.
    if (HoldsNoResource(v.vt) && HoldsNoResource(value.vt)) {
        value = v;
        return true;
    }
    VariantClear(&value);
    if (FAILED(VariantCopy(&value, const_cast<VARIANT *>(&v)))) {
        VariantInit(&value);
    }
    return true;
}

} // namespace quenlor
