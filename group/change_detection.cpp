#include "group/change_detection.h"

#include <cmath>

namespace quenlor {

namespace {

// Whether `now` lies outside the band around `last`; unordered (NaN)
// counts as outside.
bool OutsideBand(long double last, long double now, long double band)
{
    return !(std::fabs(last - now) <= band);
}

bool ValueToDeliver(const OGroupItem &item, const OTag &tag, float percentDeadband)
    REQUIRES(tagLock)
{
    if (percentDeadband == 0.0f) {
        return true;
    }
    const VARIANT &last = item.value;
    const VARIANT &now = tag.value;
    if (tag.analog == 0 || tag.analogData == nullptr || last.vt != now.vt) {
        return true;
    }
    long double band = (static_cast<long double>(tag.analogData->euHigh) -
                        static_cast<long double>(tag.analogData->euLow)) *
                       static_cast<long double>(percentDeadband) * 0.01L;
    if (now.vt == VT_R8) {
        return OutsideBand(last.dblVal, now.dblVal, band);
    }
    if (now.vt == VT_R4) {
        return OutsideBand(last.fltVal, now.fltVal, band);
    }
    return true;
}

bool TakeValueInto(OGroupItem &item, const OTag &tag) REQUIRES(tagLock)
{
    VARIANT copy;
    VariantInit(&copy);
    // The Windows declaration takes a non-const source; it is not changed.
    if (FAILED(VariantCopy(&copy, const_cast<VARIANT *>(&tag.value)))) {
        return false;
    }
    VariantClear(&item.value);
    item.value = copy;
    return true;
}

} // namespace

void TakeValue(OGroupItem &item, const OTag &tag)
{
    TakeValueInto(item, tag);
}

bool DetectChange(OGroupItem &item, const OTag &tag, float percentDeadband)
{
    bool marked = false;
    if (ValueToDeliver(item, tag, percentDeadband) && TakeValueInto(item, tag)) {
        marked = true;
    }
    if (tag.quality != item.quality) {
        item.quality = tag.quality;
        marked = true;
    }
    if (marked) {
        item.changed = true;
    }
    return marked;
}

} // namespace quenlor
