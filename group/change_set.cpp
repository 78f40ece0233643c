#include "group/change_set.h"

#include "group/value_conversion.h"

namespace quenlor {

ChangeSet::~ChangeSet()
{
    for (VARIANT &value : values) {
        VariantClear(&value);
    }
}

void ChangeSet::Add(const OGroupItem &item)
{
    handles.reserve(handles.size() + 1);
    values.reserve(values.size() + 1);
    qualities.reserve(qualities.size() + 1);
    timestamps.reserve(timestamps.size() + 1);
    errors.reserve(errors.size() + 1);
    // Nothing below throws: every array has room.
    VARIANT value;
    HRESULT converted = ConvertValue(value, item.value, item.requestedType);
    handles.push_back(item.clientHandle);
    values.push_back(value);
    qualities.push_back(SUCCEEDED(converted) ? item.quality : kQualityBad);
    timestamps.push_back(item.tag->timestamp);
    errors.push_back(converted);
}

HRESULT ChangeSet::MasterQuality() const
{
    for (WORD quality : qualities) {
        if ((quality & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) {
            return S_FALSE;
        }
    }
    return S_OK;
}

HRESULT ChangeSet::MasterError() const
{
    for (HRESULT error : errors) {
        if (error != S_OK) {
            return S_FALSE;
        }
    }
    return S_OK;
}

} // namespace quenlor
