// Helpers of the tag database tests: building small trees in code,
// comparing trees field by field, and assembling file bytes by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "tagdb/doc.h"

namespace quenlor::testing {

inline OPort &AddPort(CDoc &doc, std::u16string name)
{
    auto port = std::make_unique<OPort>();
    port->name = std::move(name);
    OPort &ref = *port;
    doc.ports.push_back(std::move(port));
    return ref;
}

inline ODevice &AddDevice(CDoc &doc, std::u16string name, std::u16string portName = u"COM1")
{
    auto device = std::make_unique<ODevice>();
    device->name = std::move(name);
    device->params.portName = std::move(portName);
    device->parent = &doc.root;
    ODevice &ref = *device;
    doc.root.subgroups.push_back(std::move(device));
    return ref;
}

inline OTagGroup &AddGroup(OTagGroup &parent, std::u16string name)
{
    auto group = std::make_unique<OTagGroup>();
    group->name = std::move(name);
    group->parent = &parent;
    OTagGroup &ref = *group;
    parent.subgroups.push_back(std::move(group));
    return ref;
}

inline OModbusTag &AddModbusTag(OTagGroup &group, std::u16string name, VARTYPE type = VT_I2)
{
    auto tag = std::make_unique<OModbusTag>();
    tag->name = std::move(name);
    tag->dataType = type;
    OModbusTag &ref = *tag;
    group.tags.push_back(std::move(tag));
    return ref;
}

inline std::string Narrow(std::u16string_view text)
{
    return ToUtf8(text);
}

inline bool SameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline void ExpectSameAnalog(const OAnalogData &a, const OAnalogData &b, const std::string &where)
{
    SCOPED_TRACE(where);
    EXPECT_TRUE(SameDouble(a.extraValue1, b.extraValue1));
    EXPECT_TRUE(SameDouble(a.euLow, b.euLow));
    EXPECT_TRUE(SameDouble(a.euHigh, b.euHigh));
    EXPECT_TRUE(SameDouble(a.rawLow, b.rawLow));
    EXPECT_TRUE(SameDouble(a.rawHigh, b.rawHigh));
    EXPECT_EQ(a.extraText, b.extraText);
    EXPECT_TRUE(SameDouble(a.extraValue2, b.extraValue2));
    EXPECT_TRUE(SameDouble(a.extraValue3, b.extraValue3));
    EXPECT_EQ(a.flags, b.flags);
}

inline void ExpectSameTag(const OTag &a, const OTag &b, const std::string &where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(&a.GetRuntimeClass(), &b.GetRuntimeClass());
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.analog, b.analog);
    EXPECT_EQ(a.dataType, b.dataType);
    EXPECT_EQ(a.simEnabled, b.simEnabled);
    ExpectSameAnalog(*a.analogData, *b.analogData, where);
    auto *ma = dynamic_cast<const OModbusTag *>(&a);
    auto *mb = dynamic_cast<const OModbusTag *>(&b);
    ASSERT_TRUE(ma && mb);
    EXPECT_EQ(ma->registerType, mb->registerType);
    EXPECT_EQ(ma->address, mb->address);
    EXPECT_EQ(ma->length, mb->length);
    EXPECT_EQ(ma->simKind, mb->simKind);
    EXPECT_EQ(ma->byteOrder, mb->byteOrder);
    EXPECT_EQ(ma->bit, mb->bit);
    EXPECT_EQ(ma->readOnly, mb->readOnly);
}

inline void ExpectSameGroup(const OTagGroup &a, const OTagGroup &b, const std::string &where)
{
    SCOPED_TRACE(where);
    EXPECT_EQ(&a.GetRuntimeClass(), &b.GetRuntimeClass());
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.groupOption, b.groupOption);
    auto *da = dynamic_cast<const ODevice *>(&a);
    auto *db = dynamic_cast<const ODevice *>(&b);
    ASSERT_EQ(da == nullptr, db == nullptr);
    if (da) {
        EXPECT_EQ(da->deviceOption, db->deviceOption);
        EXPECT_EQ(da->simulate, db->simulate);
        EXPECT_EQ(da->params.portName, db->params.portName);
        EXPECT_EQ(da->params.address, db->params.address);
        EXPECT_EQ(da->params.timeout, db->params.timeout);
        EXPECT_EQ(da->params.paramOption1, db->params.paramOption1);
        EXPECT_EQ(da->params.swapWords, db->params.swapWords);
        EXPECT_EQ(da->params.paramOption2, db->params.paramOption2);
    }
    ASSERT_EQ(a.tags.size(), b.tags.size());
    for (size_t i = 0; i < a.tags.size(); ++i) {
        ExpectSameTag(*a.tags[i], *b.tags[i], where + "/" + Narrow(a.tags[i]->name));
    }
    ASSERT_EQ(a.subgroups.size(), b.subgroups.size());
    for (size_t i = 0; i < a.subgroups.size(); ++i) {
        ExpectSameGroup(*a.subgroups[i], *b.subgroups[i],
                        where + "/" + Narrow(a.subgroups[i]->name));
    }
}

inline void ExpectSameDocument(const CDoc &a, const CDoc &b)
{
    EXPECT_EQ(a.headerWord, b.headerWord);
    EXPECT_EQ(a.schema2Text, b.schema2Text);
    EXPECT_EQ(a.schema3Text, b.schema3Text);
    ASSERT_EQ(a.ports.size(), b.ports.size());
    for (size_t i = 0; i < a.ports.size(); ++i) {
        const OPort &p = *a.ports[i];
        const OPort &q = *b.ports[i];
        SCOPED_TRACE("port " + Narrow(p.name));
        EXPECT_EQ(p.name, q.name);
        EXPECT_EQ(p.portOption, q.portOption);
        EXPECT_EQ(p.baudRate, q.baudRate);
        EXPECT_EQ(p.dataBits, q.dataBits);
        EXPECT_EQ(p.parity, q.parity);
        EXPECT_EQ(p.flowControl, q.flowControl);
        EXPECT_EQ(p.lineOption, q.lineOption);
    }
    ExpectSameGroup(a.root, b.root, "root");
}

// File bytes assembled by hand, little-endian.
class Bytes {
public:
    Bytes &Byte(uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    Bytes &Word(uint16_t v) { return Byte(v & 0xFF).Byte(v >> 8); }
    Bytes &Dword(uint32_t v) { return Word(v & 0xFFFF).Word(v >> 16); }
    Bytes &Double(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return Dword(static_cast<uint32_t>(bits)).Dword(static_cast<uint32_t>(bits >> 32));
    }
    // A wide TEXT shorter than 255 characters.
    Bytes &Text(std::u16string_view text)
    {
        Byte(0xFF).Word(0xFFFE).Byte(static_cast<uint8_t>(text.size()));
        for (char16_t c : text) {
            Word(c);
        }
        return *this;
    }
    Bytes &NewClass(std::string_view name, uint16_t schema = 1)
    {
        Word(0xFFFF).Word(schema).Word(static_cast<uint16_t>(name.size()));
        for (char c : name) {
            Byte(static_cast<uint8_t>(c));
        }
        return *this;
    }
    Bytes &ClassIndex(uint16_t index) { return Word(0x8000 | index); }
    Bytes &Append(const std::vector<uint8_t> &more)
    {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }

    std::vector<uint8_t> data;
};

// The start of a file up to the root's tag list: class "CDoc", no ports,
// class "OTagGroup" (index 2), the root named "Group".
inline Bytes DocumentHead(uint16_t schema = 3)
{
    Bytes b;
    b.NewClass("CDoc", schema).Word(1).Word(0);
    b.NewClass("OTagGroup").Text(u"Group").Text(u"").Word(1);
    return b;
}

} // namespace quenlor::testing
