#include "tagdb/tag.h"

#include "common/com_api.h"
#include "platform/clock.h"
#include "tagdb/archive.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_layout.h"

namespace quenlor {

OTag::OTag() : OTag(platform::Clock::Current().SystemTime()) {}

OTag::OTag(FILETIME madeAt) : timestamp(madeAt), analogData(std::make_unique<OAnalogData>())
{
    VariantInit(&value);
}

OTag::OTag(FILETIME madeAt, ObjectArena &arena)
    : timestamp(madeAt), analogData(new (arena) OAnalogData)
{
    VariantInit(&value);
}

OTag::~OTag()
{
    VariantClear(&value);
}

void OTag::Serialize(Archive &ar)
{
    ar.Text(name);
    ar.Text(description);
    ar.Fields(analog, dataType, simEnabled);
    if (ar.IsLoading() && ar.ok() && !MakeEmptyValue()) {
        ar.Fail();
        return;
    }
    ar.SerializeClass(OAnalogData::Class);
    analogData->Serialize(ar);
}

bool OTag::MakeEmptyValue()
{
    // A loaded tag's value is still empty here: no runtime call for it.
    if (value.vt != VT_EMPTY) {
        VariantClear(&value);
    }
    switch (dataType) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
        // What the change from VT_EMPTY gives: zero bits of the type.
        value.vt = dataType;
        value.llVal = 0;
        return true;
    default:
        return SUCCEEDED(VariantChangeType(&value, &value, 0, dataType));
    }
}

std::u16string_view OTag::GetScalingName() const
{
    return analog ? std::u16string_view(u"Custom") : std::u16string_view();
}

void OModbusTag::Serialize(Archive &ar)
{
    // The embedded part's class record below changes what the archive reports.
    const uint16_t schema = ar.objectSchema();
    ar.WordOf(registerType);
    ar.Fields(address, length, simKind);
    ar.SerializeClass(OTag::Class);
    OTag::Serialize(ar);
    if (schema > kSchemaWithoutOptions) {
        ar.Fields(byteOrder, bit, readOnly);
    }
    if (ar.IsLoading() && ar.ok()) {
        // A simulated device touches no registers: its tags need no layout.
        const ODevice *reading = ar.readingDevice();
        if (!(reading && reading->simulate) && CheckLayout(*this)) {
            MarkConfigError();
        }
    }
}

void OModbusTag::MarkConfigError()
{
    configError = true;
    quality = kQualityConfigError;
}

std::u16string_view RegisterTypeName(uint32_t registerType)
{
    switch (registerType) {
    case kCoilInput:
        return u"Coil Input";
    case kCoilOutput:
        return u"Coil Output";
    case kRegInput:
        return u"Reg Input";
    case kRegOutput:
        return u"Reg Output";
    default:
        return {};
    }
}

std::u16string_view SimKindName(uint32_t simKind)
{
    switch (simKind) {
    case kSimSine:
        return u"Sine";
    case kSimRamp:
        return u"Ramp";
    case kSimRandom:
        return u"Random";
    default:
        return {};
    }
}

std::u16string_view OModbusTag::GetRegisterTypeName() const
{
    return RegisterTypeName(registerType);
}

std::u16string_view OModbusTag::GetSimKindName() const
{
    return SimKindName(simKind);
}

std::u16string OModbusTag::GetAddressText() const
{
    // Reference number bases of the register types, in their order.
    static constexpr uint32_t kBase[4] = {10000, 0, 30000, 40000};
    uint32_t number = (registerType < 4 ? kBase[registerType] : 0) + address + 1u;
    std::u16string text(6, u'0');
    for (size_t i = text.size(); i-- > 0 && number > 0; number /= 10) {
        text[i] = static_cast<char16_t>(u'0' + number % 10);
    }
    return text;
}

} // namespace quenlor
