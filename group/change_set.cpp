#include "group/change_set.h"

#include "group/value_conversion.h"

namespace quenlor {

namespace {

// Room for one more entry, growing geometrically so that collecting n items
// costs O(n); throws std::bad_alloc before anything is appended.
template <class T> void MakeRoom(std::vector<T> &entries)
{
    if (entries.size() == entries.capacity()) {
        entries.reserve(entries.empty() ? 16 : entries.capacity() * 2);
    }
}

} // namespace

ChangeSet::~ChangeSet()
{
    for (VARIANT &value : values) {
        VariantClear(&value);
    }
}

void ChangeSet::Add(const OGroupItem &item)
{
    MakeRoom(handles);
    MakeRoom(values);
    MakeRoom(qualities);
    MakeRoom(timestamps);
    MakeRoom(errors);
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
