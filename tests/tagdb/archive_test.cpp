#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/com_api.h"
#include "common/text.h"
#include "tagdb/archive.h"
#include "tagdb/doc.h"
#include "tests/fixtures/message_capture.h"
#include "tests/tagdb/tree_helpers.h"

namespace quenlor::testing {
namespace {

std::vector<uint8_t> Write(CDoc &doc)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(doc.WriteArchive(bytes));
    return bytes;
}

std::vector<uint8_t> Hex(std::initializer_list<int> values)
{
    return std::vector<uint8_t>(values.begin(), values.end());
}

// A document with every field away from its default, two devices (the
// second refers to its classes by index) and nested groups.
void FillSample(CDoc &doc)
{
    doc.headerWord = 1;
    doc.schema2Text = u"second";
    doc.schema3Text = u"third";
    OPort &com1 = AddPort(doc, u"COM1");
    com1.portOption = -7;
    com1.baudRate = 19200;
    com1.dataBits = 7;
    com1.parity = 2;
    com1.flowControl = 1;
    com1.lineOption = 9;
    AddPort(doc, u"COM2");

    ODevice &line1 = AddDevice(doc, u"Line1", u"COM1");
    line1.description = u"first line";
    line1.groupOption = 5;
    line1.deviceOption = -3;
    line1.simulate = 1;
    line1.params.address = 17;
    line1.params.timeout = 250;
    line1.params.paramOption1 = 4;
    line1.params.swapWords = 1;
    line1.params.paramOption2 = 11;
    OModbusTag &speed = AddModbusTag(line1, u"Speed", VT_R4);
    speed.description = u"motor speed";
    speed.analog = 1;
    speed.simEnabled = 0;
    speed.registerType = kRegInput;
    speed.address = 40000;
    speed.length = 2;
    speed.simKind = kSimSine;
    speed.analogData->extraValue1 = 1.5;
    speed.analogData->euLow = -10;
    speed.analogData->euHigh = 250.25;
    speed.analogData->rawLow = 4;
    speed.analogData->rawHigh = 20;
    speed.analogData->extraText = u"rpm";
    speed.analogData->extraValue2 = 1e300;
    speed.analogData->extraValue3 = -0.0;
    speed.analogData->flags = 0x80;
    OTagGroup &pump = AddGroup(line1, u"Pump");
    pump.description = u"pump group";
    AddModbusTag(AddGroup(pump, u"Valve"), u"Open", VT_BOOL).registerType = kCoilOutput;
    AddModbusTag(pump, u"Label", VT_BSTR).length = 10;

    ODevice &line2 = AddDevice(doc, u"Line2", u"COM2");
    AddModbusTag(line2, u"Count", VT_UI2).registerType = kCoilInput;
}

TEST(ConfigurationFile, NewDocumentIsWrittenByteForByteAsTheFormatShows)
{
    CDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    std::vector<uint8_t> bytes = Write(doc);

    // The opening bytes as the format gives them.
    std::vector<uint8_t> opening = Hex(
        {0xFF, 0xFF, 0x03, 0x00, 0x04, 0x00, 0x43, 0x44, 0x6F, 0x63, 0x01, 0x00, 0x04, 0x00, 0xFF,
         0xFF, 0x01, 0x00, 0x05, 0x00, 0x4F, 0x50, 0x6F, 0x72, 0x74, 0xFF, 0xFE, 0xFF, 0x05, 0x43,
         0x00, 0x4F, 0x00, 0x4D, 0x00, 0x31, 0x00, 0x3A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x25,
         0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x80});
    ASSERT_GE(bytes.size(), opening.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + opening.size()), opening);

    Bytes expected;
    expected.NewClass("CDoc", 3).Word(1).Word(4);
    for (int n = 1; n <= 4; ++n) {
        if (n == 1) {
            expected.NewClass("OPort");
        } else {
            expected.ClassIndex(2);
        }
        std::u16string name = u"COM";
        name += static_cast<char16_t>(u'0' + n);
        name += u':';
        expected.Text(name).Dword(1).Dword(9600).Word(8).Word(0).Word(0).Word(0);
    }
    expected.NewClass("OTagGroup").Text(u"Group").Text(u"").Word(1).Word(0).Word(0);
    expected.Text(u"").Text(u"");
    EXPECT_EQ(bytes, expected.data);
}

TEST(ConfigurationFile, EveryClassIsWrittenInItsFieldOrderAndLaterObjectsUseClassIndexes)
{
    CDoc doc;
    AddPort(doc, u"COM1");
    ODevice &first = AddDevice(doc, u"A", u"COM1");
    first.deviceOption = 0x01020304;
    first.simulate = 1;
    first.params.address = 9;
    first.params.timeout = 700;
    first.params.paramOption1 = 0x12345; // stored as its low 16 bits
    first.params.swapWords = 1;
    first.params.paramOption2 = 0x10007;
    OModbusTag &tag = AddModbusTag(first, u"T", VT_I4);
    tag.registerType = 0x10002;
    tag.address = 300;
    tag.length = 2;
    tag.simKind = kSimRandom;
    tag.analog = 1;
    tag.simEnabled = 0;
    tag.analogData->euHigh = 5;
    tag.analogData->flags = 0x80;
    AddGroup(first, u"G");
    AddModbusTag(AddDevice(doc, u"B", u"COM1"), u"U", VT_BOOL);
    std::vector<uint8_t> bytes = Write(doc);

    Bytes expected;
    expected.NewClass("CDoc", 3).Word(1).Word(1);                  // 1
    expected.NewClass("OPort").Text(u"COM1").Dword(1).Dword(9600); // 2, port 3
    expected.Word(8).Word(0).Word(0).Word(0);
    expected.NewClass("OTagGroup").Text(u"Group").Text(u"").Word(1).Word(0).Word(2); // 4
    expected.NewClass("ODevice").Dword(0x01020304).Dword(1);                         // 5, 6
    expected.NewClass("ODeviceParams").Text(u"COM1").Byte(9).Dword(700);             // 7
    expected.Word(0x2345).Word(1).Word(0x0007);
    expected.ClassIndex(4).Text(u"A").Text(u"").Word(1).Word(1);
    expected.NewClass("OModbusTag").Word(2).Word(300).Word(2).Word(kSimRandom);   // 8, 9
    expected.NewClass("OTag").Text(u"T").Text(u"").Dword(1).Word(VT_I4).Dword(0); // 10
    expected.NewClass("OAnalogData", 2).Double(0).Double(0).Double(5).Double(0).Double(1000); // 11
    expected.Text(u"").Double(0).Double(0).Word(0x80);
    expected.Word(1).ClassIndex(4).Text(u"G").Text(u"").Word(1).Word(0).Word(0); // group 12
    expected.ClassIndex(5).Dword(0).Dword(0);                                    // device 13
    expected.ClassIndex(7).Text(u"COM1").Byte(1).Dword(1000).Word(0).Word(0).Word(6);
    expected.ClassIndex(4).Text(u"B").Text(u"").Word(1).Word(1);
    expected.ClassIndex(8).Word(3).Word(0).Word(0).Word(kSimRamp); // tag 14
    expected.ClassIndex(10).Text(u"U").Text(u"").Dword(0).Word(VT_BOOL).Dword(1);
    expected.ClassIndex(11).Double(0).Double(0).Double(10).Double(0).Double(1000);
    expected.Text(u"").Double(0).Double(0).Word(0);
    expected.Word(0);             // B's subgroups
    expected.Text(u"").Text(u""); // the two document texts
    EXPECT_EQ(bytes, expected.data);

    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(bytes));
    auto *a = dynamic_cast<ODevice *>(loaded.root.subgroups[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->params.paramOption1, 0x2345u);
    EXPECT_EQ(a->params.paramOption2, 0x0007u);
    auto *t = dynamic_cast<OModbusTag *>(a->tags[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->registerType, 2u);
}

TEST(ConfigurationFile, SavingAndLoadingGivesTheSameTreeFieldForField)
{
    CDoc doc;
    FillSample(doc);
    std::vector<uint8_t> bytes = Write(doc);

    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(bytes));
    EXPECT_EQ(loaded.schema, 3);
    ExpectSameDocument(doc, loaded);
    EXPECT_EQ(Write(loaded), bytes);
}

TEST(ConfigurationFile, LoadingSetsParentsDevicesPortsAndEmptyValues)
{
    CDoc doc;
    FillSample(doc);
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(Write(doc)));

    auto *line1 = dynamic_cast<ODevice *>(loaded.root.subgroups[0]);
    ASSERT_NE(line1, nullptr);
    EXPECT_EQ(line1->parent, &loaded.root);
    EXPECT_EQ(line1->params.port, loaded.ports[0]);
    OTagGroup *pump = line1->subgroups[0];
    OTagGroup *valve = pump->subgroups[0];
    EXPECT_EQ(pump->parent, line1);
    EXPECT_EQ(valve->parent, pump);
    EXPECT_EQ(valve->tags[0]->device, line1);
    EXPECT_EQ(line1->tags[0]->device, line1);

    // The value is the empty value of the data type.
    EXPECT_EQ(line1->tags[0]->value.vt, VT_R4);
    EXPECT_EQ(line1->tags[0]->value.fltVal, 0.0f);
    EXPECT_EQ(valve->tags[0]->value.vt, VT_BOOL);
    EXPECT_EQ(valve->tags[0]->value.boolVal, VARIANT_FALSE);
    OTag *label = pump->tags[0];
    ASSERT_EQ(label->value.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(label->value.bstrVal), 0u);
    EXPECT_EQ(label->quality, 0x40);
}

TEST(ConfigurationFile, PortNamesAreMatchedExactlyAndTheLastEqualNameWins)
{
    CDoc doc;
    AddPort(doc, u"COM1:");
    AddPort(doc, u"com2");
    AddPort(doc, u"COM2");
    AddPort(doc, u"COM2");
    AddDevice(doc, u"NoColon", u"COM1");
    AddDevice(doc, u"Case", u"COM2");
    AddDevice(doc, u"Colon", u"COM1:");
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(Write(doc)));
    auto device = [&](size_t i) { return static_cast<ODevice *>(loaded.root.subgroups[i]); };
    EXPECT_EQ(device(0)->params.port, nullptr);
    EXPECT_EQ(device(1)->params.port, loaded.ports[3]);
    EXPECT_EQ(device(2)->params.port, loaded.ports[0]);
}

TEST(ConfigurationFile, SixteenBitFieldsKeepTheirLowBitsOnly)
{
    CDoc doc;
    AddPort(doc, u"COM1").flowControl = 0x18001;
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(Write(doc)));
    EXPECT_EQ(loaded.ports[0]->flowControl, 0x8001u);
}

struct TextForm {
    size_t length;
    std::vector<uint8_t> prefix; // the bytes before the characters
};

TEST(ConfigurationFile, TextsUseTheirLengthFormAndReadBackUnchanged)
{
    const TextForm forms[] = {
        {0, Hex({0xFF, 0xFE, 0xFF, 0x00})},
        {254, Hex({0xFF, 0xFE, 0xFF, 0xFE})},
        {255, Hex({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00})},
        {65533, Hex({0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF})},
        {65534, Hex({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, Hex({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const TextForm &form : forms) {
        SCOPED_TRACE(form.length);
        std::u16string text(form.length, u'x');
        for (size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char16_t>(0x41 + i % 26 + (i % 3 == 0 ? 0x4E00 : 0));
        }
        Archive out = Archive::ForWriting();
        out.Text(text);
        const std::vector<uint8_t> &bytes = out.bytes();
        ASSERT_EQ(bytes.size(), form.prefix.size() + 2 * form.length);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + form.prefix.size()),
                  form.prefix);

        Archive in = Archive::ForReading(bytes);
        std::u16string back;
        in.Text(back);
        EXPECT_TRUE(in.ok());
        EXPECT_EQ(back, text);
        EXPECT_EQ(in.remaining(), 0u);
    }

    // And inside a whole document.
    CDoc doc;
    doc.schema3Text = std::u16string(65534, u'z');
    AddDevice(doc, u"D").description = std::u16string(255, u'd');
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(Write(doc)));
    ExpectSameDocument(doc, loaded);
}

TEST(ConfigurationFile, EightBitTextIsReadInEveryLengthForm)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {Hex({0x03, 'a', 'b', 0x80}), u"ab\u20AC"},
        {Hex({0x02, 0xE9, 0x81}), u"\u00E9\u0081"},
        {Hex({0xFF, 0x03, 0x00, 'x', 'y', 'z'}), u"xyz"},
        {Hex({0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 'o', 'k'}), u"ok"},
    };
    for (const Case &c : cases) {
        Archive in = Archive::ForReading(c.bytes);
        std::u16string text;
        in.Text(text);
        EXPECT_TRUE(in.ok());
        EXPECT_EQ(text, c.text);
    }
}

TEST(ConfigurationFile, ListsOfSixtyFiveThousandFiveHundredThirtyFiveUseTheLongCount)
{
    CDoc doc;
    ODevice &device = AddDevice(doc, u"Big");
    for (int i = 0; i < 65535; ++i) {
        auto tag = std::make_unique<OModbusTag>();
        std::u16string name(u"T");
        name += ToUtf16(std::to_string(i));
        tag->name = std::move(name);
        device.tags.push_back(std::move(tag));
    }
    std::vector<uint8_t> bytes = Write(doc);
    // The device's tag count follows its name "Big", empty description and
    // groupOption.
    Bytes countAt;
    countAt.Text(u"Big").Text(u"").Word(1).Word(0xFFFF).Dword(65535).NewClass("OModbusTag");
    auto found = std::search(bytes.begin(), bytes.end(), countAt.data.begin(), countAt.data.end());
    EXPECT_NE(found, bytes.end());

    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(bytes));
    ASSERT_EQ(loaded.root.subgroups.size(), 1u);
    EXPECT_EQ(loaded.root.subgroups[0]->tags.size(), 65535u);
    EXPECT_EQ(loaded.root.subgroups[0]->tags[65534]->name, u"T65534");
}

TEST(ConfigurationFile, OlderSchemasReadOnlyTheTextsTheyHave)
{
    CDoc doc;
    FillSample(doc);
    std::vector<uint8_t> bytes = Write(doc);
    Bytes tail;
    tail.Text(u"second").Text(u"third");
    ASSERT_TRUE(std::equal(tail.data.rbegin(), tail.data.rend(), bytes.rbegin()));

    // Schema 2: the third text is missing; schema 1: both are.
    std::vector<uint8_t> schema2(bytes.begin(), bytes.end() - (3 + 2 * 5));
    schema2[2] = 2;
    CDoc two;
    ASSERT_TRUE(two.ReadArchive(schema2));
    EXPECT_EQ(two.schema, 2);
    EXPECT_EQ(two.schema2Text, u"second");
    EXPECT_EQ(two.schema3Text, u"");

    std::vector<uint8_t> schema1(bytes.begin(), bytes.end() - static_cast<long>(tail.data.size()));
    schema1[2] = 1;
    CDoc one;
    ASSERT_TRUE(one.ReadArchive(schema1));
    EXPECT_EQ(one.schema, 1);
    EXPECT_EQ(one.schema2Text, u"");
    EXPECT_EQ(one.schema3Text, u"");
    one.schema2Text = doc.schema2Text;
    one.schema3Text = doc.schema3Text;
    ExpectSameDocument(doc, one);
}

TEST(ConfigurationFile, TagOptionsAreStoredInSchemaTwoOnlyWhenATagHasOne)
{
    CDoc doc;
    AddPort(doc, u"COM1");
    ODevice &meter = AddDevice(doc, u"Meter", u"COM1");
    OModbusTag &volts = AddModbusTag(meter, u"Volts", VT_R4);
    volts.length = 2;
    OModbusTag &ready = AddModbusTag(meter, u"Ready", VT_BOOL);
    ready.length = 1;
    const std::vector<uint8_t> plain = Write(doc);
    // The fields of the older schema, and nothing after them.
    const std::vector<uint8_t> oldRecord = {0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00, 'O', 'M',
                                            'o',  'd',  'b',  'u',  's',  'T',  'a', 'g'};
    EXPECT_NE(std::search(plain.begin(), plain.end(), oldRecord.begin(), oldRecord.end()),
              plain.end());

    volts.byteOrder = 1;
    volts.readOnly = 1;
    ready.bit = 9;
    const std::vector<uint8_t> options = Write(doc);
    std::vector<uint8_t> newRecord = oldRecord;
    newRecord[2] = 0x02;
    EXPECT_NE(std::search(options.begin(), options.end(), newRecord.begin(), newRecord.end()),
              options.end());
    // Three WORDs more for each of the two tags.
    EXPECT_EQ(options.size(), plain.size() + 12);
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(options));
    ExpectSameDocument(doc, loaded);
    CDoc old;
    ASSERT_TRUE(old.ReadArchive(plain));
    auto *oldReady = static_cast<OModbusTag *>(old.root.subgroups[0]->tags[1]);
    EXPECT_EQ(oldReady->bit, OModbusTag::kNoBit) << "a schema 1 tag has no options";
}

TEST(ConfigurationFile, ATagOfARefusedLayoutLoadsAsAConfigurationError)
{
    CDoc doc;
    AddPort(doc, u"COM1");
    ODevice &meter = AddDevice(doc, u"Meter", u"COM1");
    AddModbusTag(meter, u"Float", VT_R4).length = 1;  // a single takes 2 registers
    AddModbusTag(meter, u"Count", VT_UI4).length = 2; // served
    AddModbusTag(meter, u"Coil", VT_R4).registerType = kCoilOutput;
    ODevice &sim = AddDevice(doc, u"Sim", u"COM1");
    sim.simulate = 1;
    AddModbusTag(sim, u"Any", VT_R4).length = 0; // simulated: no registers
    CDoc loaded;
    ASSERT_TRUE(loaded.ReadArchive(Write(doc)));
    struct Expected {
        const char16_t *id;
        bool refused;
    };
    for (const Expected &e : {Expected{u"Meter.Float", true}, Expected{u"Meter.Count", false},
                              Expected{u"Meter.Coil", true}, Expected{u"Sim.Any", false}}) {
        auto *tag = static_cast<OModbusTag *>(loaded.FindTag(e.id));
        ASSERT_NE(tag, nullptr);
        platform::Lock held(tagLock);
        EXPECT_EQ(tag->configError, e.refused) << ToUtf8(e.id);
        EXPECT_EQ(tag->quality, e.refused ? OTag::kQualityConfigError : OTag::kQualityNeverRead)
            << ToUtf8(e.id);
    }
}

TEST(ConfigurationFile, EveryTruncationFailsCleanly)
{
    CDoc doc;
    FillSample(doc);
    std::vector<uint8_t> bytes = Write(doc);
    for (size_t size = 0; size < bytes.size(); ++size) {
        CDoc loaded;
        EXPECT_FALSE(loaded.ReadArchive(std::span(bytes.data(), size))) << size;
    }
}

// A whole document whose root holds the one element `element` (the class
// tag and fields of a device, normally). Class indexes: CDoc 1, OTagGroup 2.
std::vector<uint8_t> RootWith(const Bytes &element)
{
    Bytes b = DocumentHead();
    b.Word(0).Word(1).Append(element.data).Text(u"").Text(u"");
    return b.data;
}

Bytes GroupFields(std::u16string_view name, const Bytes &tags = Bytes().Word(0),
                  const Bytes &subgroups = Bytes().Word(0))
{
    Bytes b;
    b.Text(name).Text(u"").Word(1).Append(tags.data).Append(subgroups.data);
    return b;
}

// The new class "ODevice" gets index 3, the device object 4 and the class
// "ODeviceParams" 5.
Bytes Device(const Bytes &tags = Bytes().Word(0), const Bytes &subgroups = Bytes().Word(0),
             std::string_view paramsClass = "ODeviceParams")
{
    Bytes b;
    b.NewClass("ODevice").Dword(0).Dword(0).NewClass(paramsClass);
    b.Text(u"COM1").Byte(1).Dword(1000).Word(0).Word(0).Word(6);
    b.ClassIndex(2).Append(GroupFields(u"D", tags, subgroups).data);
    return b;
}

Bytes OneTag(std::string_view tagClass, VARTYPE dataType = VT_I2)
{
    Bytes b;
    b.Word(1).NewClass(tagClass);
    if (tagClass == "OModbusTag") {
        b.Word(3).Word(0).Word(1).Word(1).NewClass("OTag");
    }
    b.Text(u"T").Text(u"").Dword(0).Word(dataType).Dword(1);
    b.NewClass("OAnalogData", 2).Double(0).Double(0).Double(10).Double(0).Double(1000);
    b.Text(u"").Double(0).Double(0).Word(0);
    return b;
}

TEST(ConfigurationFile, MalformedFilesFailTheRead)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    Bytes unknownClass;
    unknownClass.NewClass("CDox", 3);
    Bytes longName;
    longName.NewClass(std::string(64, 'C'), 3);
    Bytes portFirst;
    portFirst.NewClass("OPort").Text(u"COM1");
    Bytes objectForClass;
    objectForClass.NewClass("CDoc", 3).Word(1).Word(0).Word(0x0001);
    Bytes unrecordedClass;
    unrecordedClass.NewClass("CDoc", 3).Word(1).Word(0).ClassIndex(9);
    Bytes bigObjectTag;
    bigObjectTag.NewClass("CDoc", 3).Word(1).Word(0).Word(0x7FFF).Dword(1);
    Bytes bigUnknownClass;
    bigUnknownClass.NewClass("CDoc", 3).Word(1).Word(0).Word(0x7FFF).Dword(0x80000005);
    Bytes bigKnownClass; // the long form of class index 2 ("OTagGroup") is fine
    bigKnownClass.Append(DocumentHead().data).Word(0).Word(1).NewClass("ODevice");
    bigKnownClass.Dword(0).Dword(0).NewClass("ODeviceParams").Text(u"COM1").Byte(1);
    bigKnownClass.Dword(1000).Word(0).Word(0).Word(6).Word(0x7FFF).Dword(0x80000002);
    bigKnownClass.Append(GroupFields(u"D").data).Text(u"").Text(u"");
    Bytes nullPort;
    nullPort.NewClass("CDoc", 3).Word(1).Word(1).Word(0);
    Bytes backReference;
    backReference.NewClass("CDoc", 3).Word(1).Word(1).Word(1);
    Bytes classAsPort;
    classAsPort.NewClass("CDoc", 3).Word(1).Word(1).ClassIndex(1);
    Bytes groupAsPort;
    groupAsPort.NewClass("CDoc", 3).Word(1).Word(1).NewClass("OTagGroup");
    groupAsPort.Append(GroupFields(u"G").data).ClassIndex(2).Append(GroupFields(u"Group").data);
    groupAsPort.Text(u"").Text(u"");
    Bytes hugeText;
    hugeText.NewClass("CDoc", 3).Word(1).Word(1).NewClass("OPort");
    hugeText.Byte(0xFF).Word(0xFFFE).Byte(0xFF).Word(0xFFFF).Dword(0x7FFFFFFF);
    Bytes hugeCount;
    hugeCount.NewClass("CDoc", 3).Word(1).Word(0xFFFF).Dword(0xFFFFFFFF);
    Bytes plainGroup;
    plainGroup.ClassIndex(2).Append(GroupFields(u"G").data);
    Bytes groupInDevice;
    groupInDevice.Word(1).ClassIndex(2).Append(GroupFields(u"G").data);
    Bytes deviceInDevice;
    deviceInDevice.Word(1).ClassIndex(3).Append(GroupFields(u"G").data);

    const Case cases[] = {
        {"empty file", {}, false},
        {"unknown class", unknownClass.data, false},
        {"class name of 64 characters", longName.data, false},
        {"first record not CDoc", portFirst.data, false},
        {"object tag where a class is required", objectForClass.data, false},
        {"class index never recorded", unrecordedClass.data, false},
        {"big tag naming an object", bigObjectTag.data, false},
        {"big tag naming no class", bigUnknownClass.data, false},
        {"big tag naming a recorded class", bigKnownClass.data, true},
        {"null list element", nullPort.data, false},
        {"back-reference in a list", backReference.data, false},
        {"class index of the wrong class in a list", classAsPort.data, false},
        {"group in the port list", groupAsPort.data, false},
        {"text longer than the file", hugeText.data, false},
        {"count larger than the file", hugeCount.data, false},
        {"device directly below the root", RootWith(Device()), true},
        {"plain group directly below the root", RootWith(plainGroup), false},
        {"Modbus tag in a tag list", RootWith(Device(OneTag("OModbusTag"))), true},
        {"plain OTag in a tag list", RootWith(Device(OneTag("OTag"))), false},
        {"group below a device", RootWith(Device(Bytes().Word(0), groupInDevice)), true},
        {"device below a device", RootWith(Device(Bytes().Word(0), deviceInDevice)), false},
        {"embedded part of another class",
         RootWith(Device(Bytes().Word(0), Bytes().Word(0), "OPort")), false},
        {"data type that no conversion reaches",
         RootWith(Device(OneTag("OModbusTag", VT_BYREF | VT_I2))), false},
        {"tag count larger than the file", RootWith(Device(Bytes().Word(0xFFFF).Dword(0xFFFFFFFF))),
         false},
    };
    for (const Case &c : cases) {
        CDoc doc;
        EXPECT_EQ(doc.ReadArchive(c.bytes), c.loads) << c.what;
    }
}

// Bytes of a chain of `levels` groups below the root (the first a device).
std::vector<uint8_t> Chain(unsigned levels)
{
    Bytes b = DocumentHead();
    b.Word(0).Word(1);
    b.NewClass("ODevice").Dword(0).Dword(0).NewClass("ODeviceParams");
    b.Text(u"COM1").Byte(1).Dword(1000).Word(0).Word(0).Word(6);
    b.ClassIndex(2).Text(u"D").Text(u"").Word(1).Word(0);
    for (unsigned level = 2; level <= levels; ++level) {
        b.Word(1).ClassIndex(2).Text(u"G").Text(u"").Word(1).Word(0);
    }
    // Every group's subgroup list is its last field: nothing closes them.
    b.Word(0);
    b.Text(u"").Text(u"");
    return b.data;
}

TEST(ConfigurationFile, GroupsNestAtMostTheDocumentedDepth)
{
    CDoc deepest;
    ASSERT_TRUE(deepest.ReadArchive(Chain(kMaxGroupDepth)));
    OTagGroup *group = deepest.root.subgroups[0];
    unsigned levels = 1;
    while (!group->subgroups.empty()) {
        group = group->subgroups[0];
        ++levels;
    }
    EXPECT_EQ(levels, kMaxGroupDepth);

    CDoc tooDeep;
    EXPECT_FALSE(tooDeep.ReadArchive(Chain(kMaxGroupDepth + 1)));
    CDoc hostile;
    EXPECT_FALSE(hostile.ReadArchive(Chain(100000)));

    // The writer refuses what the reader would refuse.
    group->subgroups.push_back(std::make_unique<OTagGroup>());
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(deepest.WriteArchive(bytes));
}

TEST(ConfigurationFile, ReadingIntoATreeWithGroupsGivesEveryTagItsDevice)
{
    CDoc source;
    AddModbusTag(AddGroup(AddDevice(source, u"Read"), u"G"), u"T");
    std::vector<uint8_t> bytes = Write(source);

    CDoc doc;
    ODevice &earlier = AddDevice(doc, u"Earlier");
    OModbusTag &before = AddModbusTag(AddGroup(earlier, u"G"), u"Old");
    ASSERT_EQ(before.device, nullptr);
    ASSERT_TRUE(doc.ReadArchive(bytes));
    ASSERT_EQ(doc.root.subgroups.size(), 2u);
    EXPECT_EQ(before.device, &earlier);
    OTagGroup *read = doc.root.subgroups[1];
    EXPECT_EQ(read->subgroups[0]->tags[0]->device, read);
}

TEST(ConfigurationFile, ObjectsReadBeforeAFaultStayInTheDocument)
{
    CDoc doc;
    AddPort(doc, u"COM1");
    AddPort(doc, u"COM2");
    ODevice &first = AddDevice(doc, u"First", u"COM2");
    AddModbusTag(first, u"A");
    AddModbusTag(first, u"B");
    ODevice &second = AddDevice(doc, u"Second");
    AddModbusTag(second, u"C");
    AddModbusTag(second, u"D").analogData->extraText = u"cut here";
    std::vector<uint8_t> bytes = Write(doc);

    // Cut the file inside the second device's last tag.
    Bytes marker;
    marker.Text(u"cut here");
    auto cut = std::search(bytes.begin(), bytes.end(), marker.data.begin(), marker.data.end());
    ASSERT_NE(cut, bytes.end());
    bytes.erase(cut + 4, bytes.end());

    CDoc loaded;
    EXPECT_FALSE(loaded.ReadArchive(bytes));
    ASSERT_EQ(loaded.ports.size(), 2u);
    ASSERT_EQ(loaded.root.subgroups.size(), 1u);
    OTagGroup *kept = loaded.root.subgroups[0];
    EXPECT_EQ(kept->name, u"First");
    ASSERT_EQ(kept->tags.size(), 2u);
    EXPECT_EQ(kept->tags[1]->name, u"B");
    EXPECT_EQ(kept->tags[1]->device, kept);
    EXPECT_EQ(static_cast<ODevice *>(kept)->params.port, loaded.ports[1]);
}

} // namespace
} // namespace quenlor::testing
