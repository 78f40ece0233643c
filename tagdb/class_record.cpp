#include <array>
#include <type_traits>

#include "tagdb/analog_data.h"
#include "tagdb/doc.h"
#include "tagdb/port.h"
#include "tagdb/tag.h"
#include "tagdb/tag_group.h"

namespace quenlor {

namespace {

template <class T> std::unique_ptr<OObject> Make(const MakeContext *context)
{
    if constexpr (std::is_base_of_v<OTag, T>) {
        if (context) {
            return std::unique_ptr<OObject>(new (context->arena)
                                                T(context->madeAt, context->arena));
        }
    }
    return std::make_unique<T>();
}

// The document is made by the module, never by the loader.
std::unique_ptr<OObject> NoFactory(const MakeContext *)
{
    return nullptr;
}

} // namespace

const ClassRecord CDoc::Class = {"CDoc", 3, nullptr, &NoFactory};
const ClassRecord OPort::Class = {"OPort", 1, nullptr, &Make<OPort>};
const ClassRecord OTagGroup::Class = {"OTagGroup", 1, nullptr, &Make<OTagGroup>};
const ClassRecord ODevice::Class = {"ODevice", 1, &OTagGroup::Class, &Make<ODevice>};
const ClassRecord ODeviceParams::Class = {"ODeviceParams", 1, nullptr, &Make<ODeviceParams>};
const ClassRecord OTag::Class = {"OTag", 1, nullptr, &Make<OTag>};
const ClassRecord OModbusTag::Class = {"OModbusTag", 2, &OTag::Class, &Make<OModbusTag>};
const ClassRecord OAnalogData::Class = {"OAnalogData", 2, nullptr, &Make<OAnalogData>};

bool ClassRecord::IsDerivedFrom(const ClassRecord &other) const
{
    for (const ClassRecord *record = this; record; record = record->base) {
        if (record == &other) {
            return true;
        }
    }
    return false;
}

const ClassRecord *FindClassRecord(std::string_view name)
{
    static const std::array<const ClassRecord *, 8> records = {
        &CDoc::Class,          &OPort::Class, &OTagGroup::Class,  &ODevice::Class,
        &ODeviceParams::Class, &OTag::Class,  &OModbusTag::Class, &OAnalogData::Class};
    for (const ClassRecord *record : records) {
        if (record->name == name) {
            return record;
        }
    }
    return nullptr;
}

uint64_t FoldedNameHash(std::u16string_view name)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (char16_t c : name) {
        hash = (hash ^ FoldName(c)) * 1099511628211ull;
    }
    return hash ^ (hash >> 29);
}

} // namespace quenlor
