#include "modbus/simulate.h"

#include <cmath>
#include <cstdlib>

#include "common/com_api.h"
#include "common/olestr.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

constexpr double kPi = 3.1415926535;

void SetInteger(VARIANT &value, int64_t n)
{
    switch (value.vt) {
    case VT_I2:
        value.iVal = static_cast<SHORT>(n);
        break;
    case VT_I4:
        value.lVal = static_cast<LONG>(n);
        break;
    case VT_UI1:
        value.bVal = static_cast<BYTE>(n);
        break;
    case VT_UI2:
        value.uiVal = static_cast<USHORT>(n);
        break;
    default:
        break;
    }
}

void SetReal(VARIANT &value, double x)
{
    if (value.vt == VT_R4) {
        value.fltVal = static_cast<float>(x);
    } else {
        value.dblVal = x;
    }
}

// Gives `value` the tag's data type, by the standard conversion where the
// current contents allow it, else as the empty value of that type.
void GiveType(VARIANT &value, VARTYPE type)
{
    if (value.vt == type) {
        return;
    }
    if (FAILED(VariantChangeType(&value, &value, 0, type))) {
        VariantClear(&value);
        value.vt = type;
        value.llVal = 0;
        if (type == VT_BSTR) {
            value.bstrVal = SysAllocStringLen(nullptr, 0);
        }
    }
}

void SimulateOne(OModbusTag &tag, double t) REQUIRES(tagLock)
{
    VARIANT &value = tag.value;
    const VARTYPE type = tag.dataType;
    const int64_t whole = static_cast<int64_t>(t);
    if (type == VT_EMPTY || type == VT_NULL) {
        VariantClear(&value);
        value.vt = VT_R8;
        value.dblVal = 0.0;
    } else if (type == VT_BSTR) {
        VariantClear(&value);
        value.vt = VT_BSTR;
        std::u16string_view text = platform::LoadStringResource(platform::kIdsSimulatedText);
        value.bstrVal = SysAllocStringLen(ToOle(text.data()), static_cast<UINT>(text.size()));
    } else {
        GiveType(value, type);
        switch (type) {
        case VT_I2:
        case VT_I4:
        case VT_UI1:
        case VT_UI2:
            if (tag.simKind == kSimSine) {
                SetInteger(value, static_cast<int64_t>((std::sin(kPi * t * 0.1) + 1.0) * 50.0));
            } else if (tag.simKind == kSimRamp) {
                // Counted unsigned, so that the ramp stays in 0..99 when the
                // 32-bit counter wraps.
                uint32_t counter = static_cast<uint32_t>(tag.rampCounter);
                SetInteger(value, counter % 100);
                tag.rampCounter = static_cast<int32_t>(counter + 1);
            } else if (tag.simKind == kSimRandom) {
                SetInteger(value, std::rand() % 100);
            }
            break;
        case VT_R4:
        case VT_R8:
            if (tag.simKind == kSimSine) {
                SetReal(value, std::sin(kPi * t * 0.1));
            } else if (tag.simKind == kSimRamp) {
                SetReal(value, static_cast<double>(whole % 100));
            } else if (tag.simKind == kSimRandom) {
                SetReal(value, (std::rand() % 300) * (1.0 / 3.0));
            }
            break;
        case VT_BOOL:
            if (tag.simKind == kSimSine || tag.simKind == kSimRamp) {
                value.boolVal = (whole % 2) ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (tag.simKind == kSimRandom) {
                value.boolVal = (std::rand() % 2) ? VARIANT_TRUE : VARIANT_FALSE;
            }
            break;
        default:
            break;
        }
    }
    tag.SetValue(value, ScaleDirection::Read);
    tag.timestamp = platform::Clock::Current().SystemTime();
}

} // namespace

void Simulate(const PollList &list)
{
    platform::Lock guard(tagLock);
    const double t = platform::Clock::Current().TickCount() * (1.0 / 6000.0);
    for (OModbusTag *tag : list) {
        tag->quality = kQualityGood;
        if (!tag->simEnabled || tag->registerType == kCoilOutput ||
            tag->registerType == kRegOutput) {
            continue;
        }
        SimulateOne(*tag, t);
    }
}

} // namespace quenlor
