#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "tagdb/doc.h"
#include "tests/tagdb/tree_helpers.h"

namespace quenlor::testing {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

class ConfigurationTool : public ::testing::Test {
protected:
    ConfigurationTool()
    {
        static std::atomic<int> serial{0};
        directory = std::filesystem::path(::testing::TempDir()) /
                    ("tagdb_tool_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(directory);
    }
    ~ConfigurationTool() override { std::filesystem::remove_all(directory); }

    std::string Path(const std::string &name) const { return (directory / name).string(); }

    // Runs the tool with `arguments`; `prefix` goes before it in the shell
    // command (a `ulimit`, a `timeout`).
    Result Run(const std::string &arguments, const std::string &prefix = "") const
    {
        std::string command = prefix + "'" + QUENLOR_TDB_PATH + "' " + arguments + " >'" +
                              Path("stdout") + "' 2>'" + Path("stderr") + "'";
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stdout")),
                Slurp(Path("stderr"))};
    }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Put(const std::string &name, const std::string &text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    void Put(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Dumps `file`, builds the dump and expects the same bytes back.
    void ExpectRoundTrip(const std::string &file)
    {
        SCOPED_TRACE(file);
        Result dump = Run("dump '" + file + "'");
        ASSERT_EQ(dump.status, 0) << dump.err;
        Put("dump.json", dump.out);
        Result build = Run("build '" + Path("dump.json") + "' -o '" + Path("again.tdb") + "'");
        ASSERT_EQ(build.status, 0) << build.err;
        EXPECT_EQ(Slurp(Path("again.tdb")), Slurp(file));
    }

    std::filesystem::path directory;
};

TEST_F(ConfigurationTool, NewWritesTheDocumentThatNewMakes)
{
    ASSERT_EQ(Run("new '" + Path("new.tdb") + "'").status, 0);
    CDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(doc.WriteArchive(expected));
    EXPECT_EQ(Slurp(Path("new.tdb")), std::string(expected.begin(), expected.end()));
    ExpectRoundTrip(Path("new.tdb"));
}

TEST_F(ConfigurationTool, ExamplePlantRoundTripsAndCoversTheModel)
{
    ExpectRoundTrip(QUENLOR_EXAMPLE_TDB);
    CDoc plant;
    ASSERT_TRUE(plant.OnOpenDocument(ToUtf16(QUENLOR_EXAMPLE_TDB)));
    ASSERT_EQ(plant.root.subgroups.size(), 2u);
    std::set<VARTYPE> types;
    std::set<uint32_t> registers;
    bool squareRoot = false, linear = false;
    int simulated = 0;
    std::function<void(const OTagGroup &)> visit = [&](const OTagGroup &group) {
        for (auto &tag : group.tags) {
            types.insert(tag->dataType);
            registers.insert(static_cast<OModbusTag &>(*tag).registerType);
            if (tag->analog) {
                (tag->analogData->flags & 0x80 ? squareRoot : linear) = true;
            }
        }
        for (auto &child : group.subgroups) {
            visit(*child);
        }
    };
    for (auto &device : plant.root.subgroups) {
        auto &d = static_cast<ODevice &>(*device);
        EXPECT_NE(d.params.port, nullptr);
        EXPECT_FALSE(d.subgroups.empty());
        simulated += d.simulate != 0;
        visit(d);
    }
    EXPECT_NE(static_cast<ODevice *>(plant.root.subgroups[0])->params.port,
              static_cast<ODevice *>(plant.root.subgroups[1])->params.port);
    EXPECT_EQ(simulated, 1);
    EXPECT_EQ(types,
              (std::set<VARTYPE>{VT_BOOL, VT_I2, VT_I4, VT_R4, VT_R8, VT_BSTR, VT_UI1, VT_UI2}));
    EXPECT_EQ(registers, (std::set<uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(squareRoot && linear);
    EXPECT_NE(plant.FindTag(u"boiler.water.pump1.speed"), nullptr);
}

TEST_F(ConfigurationTool, DumpAndBuildKeepEveryValueExactly)
{
    CDoc doc;
    doc.schema2Text = u"two \u00e9\U0001F600";
    doc.schema3Text = std::u16string(65534, u'3');
    OPort &port = AddPort(doc, u"COM7:");
    port.portOption = INT32_MIN;
    port.baudRate = UINT32_MAX;
    port.dataBits = 7;
    port.parity = 4;
    port.flowControl = 1;
    port.lineOption = 3;
    ODevice &device = AddDevice(doc, u"D\u00fcsseldorf", u"COM7:");
    device.deviceOption = -1;
    device.simulate = 7;
    device.params.address = 247;
    device.params.timeout = 60000;
    device.params.paramOption1 = 65535;
    device.params.swapWords = 1;
    device.params.paramOption2 = 0;
    device.description = std::u16string(u"lone \xD800 surrogate");
    OModbusTag &tag = AddModbusTag(AddGroup(device, u"G"), u"T", VT_R8);
    tag.analog = INT32_MAX;
    tag.simEnabled = 0;
    tag.registerType = kCoilOutput;
    tag.address = 65535;
    tag.length = 65535;
    tag.simKind = 65535;
    OAnalogData &a = *tag.analogData;
    a.extraValue1 = 0.1;
    a.euLow = -0.0;
    a.euHigh = 1e300;
    a.rawLow = std::nan("");
    a.rawHigh = -HUGE_VAL;
    a.extraValue2 = HUGE_VAL;
    a.extraValue3 = std::bit_cast<double>(uint64_t{0xFFF8000000000123});
    a.extraText = u"\u20ac";
    a.flags = 0xFFFF;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(doc.WriteArchive(bytes));
    Put("all.tdb", bytes);
    ExpectRoundTrip(Path("all.tdb"));

    nlohmann::json dump = nlohmann::json::parse(Run("dump '" + Path("all.tdb") + "'").out);
    const auto &analog = dump["root"]["subgroups"][0]["subgroups"][0]["tags"][0]["analogData"];
    EXPECT_EQ(analog["extraValue1"].get<double>(), 0.1);
    EXPECT_EQ(analog["rawLow"], "NaN");
    EXPECT_EQ(analog["rawHigh"], "-Infinity");
    EXPECT_EQ(analog["extraValue3"], "0xFFF8000000000123");
    EXPECT_EQ(dump["ports"][0]["baudRate"].get<uint64_t>(), UINT32_MAX);
    EXPECT_EQ(dump["root"]["subgroups"][0]["name"], "D\u00fcsseldorf");
    EXPECT_TRUE(dump["root"]["subgroups"][0]["description"].is_array());
    EXPECT_EQ(dump["schema"], 3);
}

TEST_F(ConfigurationTool, BuildTakesDefaultsAndNames)
{
    Put("short.json", R"({"ports": [{"name": "COM1", "parity": "Odd"}],
        "root": {"subgroups": [{"name": "Line1", "tags": [{"name": "Speed",
        "dataType": "VT_R4", "registerType": "Reg Input", "length": 2, "simKind": "Sine"}]}]}})");
    Result build = Run("build '" + Path("short.json") + "' -o '" + Path("short.tdb") + "'");
    ASSERT_EQ(build.status, 0) << build.err;
    CDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(ToUtf16(Path("short.tdb"))));
    EXPECT_EQ(doc.ports[0]->parity, 1);
    EXPECT_EQ(doc.ports[0]->baudRate, 9600u);
    auto *tag = static_cast<OModbusTag *>(doc.FindTag(u"Line1.Speed"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->dataType, VT_R4);
    EXPECT_EQ(tag->registerType, kRegInput);
    EXPECT_EQ(tag->simKind, kSimSine);
    EXPECT_EQ(tag->analogData->rawHigh, 1000.0);
    auto *device = static_cast<ODevice *>(doc.root.subgroups[0]);
    EXPECT_EQ(device->params.portName, u"COM1");
    EXPECT_EQ(device->params.port, doc.ports[0]);
    EXPECT_EQ(device->params.timeout, 1000u);
}

TEST_F(ConfigurationTool, BuildRefusesFaultsNamingTheirPath)
{
    struct Case {
        const char *json;
        const char *message; // expected in the error, path first
    };
    const std::string deep = [] {
        std::string open, close;
        for (int i = 0; i < 66; ++i) {
            open += R"({"name": "G)" + std::to_string(i) + R"(", "subgroups": [)";
            close += "]}";
        }
        return R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [)" + open + close + "]}}";
    }();
    const Case cases[] = {
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "a.b"}]}]}})",
         "/root/subgroups/0/tags/0/name: a name must not contain"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "Speed", "dataType": "VT_I2", "length": 1}, {"name": "SPEED"}]}]}})",
         "/root/subgroups/0/tags/1/name: \"SPEED\" equals"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D"},
            {"name": "d"}]}})",
         "/root/subgroups/1/name"},
        {R"({"ports": [{"name": "COM1:"}], "root": {"subgroups": [{"name": "D",
            "params": {"portName": "COM1"}}]}})",
         "/root/subgroups/0/params/portName: port \"COM1\""},
        {R"({"root": {"subgroups": [{"name": "D"}]}})", "/root/subgroups/0: port \"COM1\""},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "params": {"address": 256}}]}})",
         "/root/subgroups/0/params/address: out of range 1 to 247"},
        {R"({"ports": [{"baudRate": -1}]})", "/ports/0/baudRate: out of range"},
        {R"({"ports": [{"parity": 5}]})", "/ports/0/parity: out of range"},
        {R"({"ports": [{"parity": "Sideways"}]})", "/ports/0/parity: unknown name"},
        {R"({"ports": [{"flowControl": 65536}]})", "/ports/0/flowControl: out of range"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "T", "registerType": 4}]}]}})",
         "/root/subgroups/0/tags/0/registerType: out of range"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "T", "dataType": 16386}]}]}})",
         "/root/subgroups/0/tags/0/dataType"},
        {R"({"ports": [{"name": "COM1", "speed": 9600}]})", "/ports/0/speed: unknown key"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "subgroups": [{"name": "G", "params": {}}]}]}})",
         "/root/subgroups/0/subgroups/0/params: unknown key"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "T", "analogData": {"euHigh": "high"}}]}]}})",
         "/root/subgroups/0/tags/0/analogData/euHigh: expected a number"},
        {R"({"ports": [{"name": 5}]})", "/ports/0/name: expected a string"},
        {R"({"ports": {}})", "/ports: expected an array"},
        {R"([1, 2])", "/: expected an object"},
        {R"({"ports": [)", "not valid JSON"},
        {deep.c_str(), "groups nest deeper than 64 levels"},
        {R"({"ports": [{"name": "COM1", "baudRate": 9600, "name": "COM2"}]})",
         "/ports/0/name: the key appears twice"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "simulate": true}]}})",
         "/root/subgroups/0/simulate: expected an integer"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "T", "analog": false}]}]}})",
         "/root/subgroups/0/tags/0/analog: expected an integer"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "T\u0000x"}]}]}})",
         "/root/subgroups/0/tags/0/name: a text must not contain NUL"},
        {R"({"ports": [{"name": [67, 0, 49]}]})", "/ports/0/name/1: a text must not contain NUL"},
        {R"({"schema": 9})", "/schema: out of range 1 to 3"},
        {R"({"schema": 0})", "/schema: out of range 1 to 3"},
    };
    for (const Case &c : cases) {
        Put("bad.json", std::string(c.json));
        std::filesystem::remove(Path("bad.tdb"));
        Result build = Run("build '" + Path("bad.json") + "' -o '" + Path("bad.tdb") + "'");
        EXPECT_EQ(build.status, 1) << c.json;
        EXPECT_NE(build.err.find(c.message), std::string::npos) << build.err;
        EXPECT_FALSE(std::filesystem::exists(Path("bad.tdb")));
    }
}

// One device on COM1 with `params` and one tag of `tag`'s keys.
std::string OneTag(const std::string &tag, const std::string &params = "{}")
{
    return R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D", "params": )" +
           params + R"(, "tags": [{"name": "T", )" + tag + "}]}]}}";
}

TEST_F(ConfigurationTool, BuildRefusesLayoutsThatAreNotDecodedExactly)
{
    struct Case {
        std::string json;
        const char *message; // expected in the error, path first
    };
    const std::string at = "/root/subgroups/0/tags/0/";
    const Case cases[] = {
        {OneTag(R"("dataType": "VT_R4", "length": 1)"), "length: length 1 does not fit the type, "
                                                        "which allows 2"},
        {OneTag(R"("dataType": "VT_R8", "length": 3)"), "length: length 3 does not fit the type, "
                                                        "which allows 2 or 4"},
        {OneTag(R"("dataType": "VT_UI4", "length": 1)"), "length: length 1 does not fit the type, "
                                                         "which allows 2"},
        {OneTag(R"("dataType": "VT_I8", "length": 2)"), "length: length 2 does not fit the type, "
                                                        "which allows 4"},
        {OneTag(R"("dataType": "VT_UI8", "length": 8)"), "length: length 8 does not fit"},
        {OneTag(R"("dataType": "VT_I2", "length": 2)"), "length: length 2 does not fit the type, "
                                                        "which allows 1"},
        {OneTag(R"("dataType": "VT_I2")"), "length: length 0 does not fit"},
        {OneTag(R"("dataType": "VT_BSTR", "length": 5)"),
         "length: length 5 does not fit the type, which allows even numbers 2 to 240"},
        {OneTag(R"("dataType": "VT_BSTR", "length": 242)"), "length: length 242 does not fit"},
        {OneTag(R"("dataType": "VT_R4", "registerType": "Coil Output", "length": 2)"),
         "dataType: a coil holds only VT_BOOL"},
        {OneTag(R"("dataType": "VT_BOOL", "registerType": "Coil Input", "length": 2)"),
         "length: length 2 does not fit the type, which allows 1"},
        {OneTag(R"("dataType": "VT_DATE", "length": 4)"),
         "dataType: this type is not served from registers"},
        {OneTag(R"("length": 1)"), "dataType: this type is not served from registers"},
        {OneTag(R"("dataType": "VT_BOOL", "length": 1, "bit": 16)"), "bit: out of range 0 to 15"},
        {OneTag(R"("dataType": "VT_I2", "length": 1, "bit": 3)"),
         "bit: a bit is a VT_BOOL tag of a register"},
        {OneTag(R"("dataType": "VT_BOOL", "registerType": "Coil Output", "length": 1, "bit": 0)"),
         "bit: a bit is a VT_BOOL tag of a register"},
        {OneTag(R"("dataType": "VT_BOOL", "registerType": "Coil Output", "length": 1,
                   "byteOrder": 1)"),
         "byteOrder: a coil has no bytes to swap"},
        {OneTag(R"("dataType": "VT_BSTR", "length": 4, "byteOrder": 1)"),
         "byteOrder: a text takes its characters"},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "byteOrder": 2)"),
         "byteOrder: out of range 0 to 1"},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "byteOrder": "ABCD")"),
         "byteOrder: \"ABCD\" does not fit the device's swapWords 0, which gives CDAB or DCBA"},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "byteOrder": "CDAB")", R"({"swapWords": 1})"),
         "byteOrder: \"CDAB\" does not fit the device's swapWords 1, which gives ABCD or BADC"},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "byteOrder": "WXYZ")"),
         "byteOrder: unknown name \"WXYZ\""},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "readOnly": 2)"),
         "readOnly: out of range 0 to 1"},
        {OneTag(R"("dataType": "VT_I4", "length": 2, "registerType": "Reg Middle")"),
         "registerType: unknown name \"Reg Middle\""},
        {OneTag(R"("dataType": "VT_R16", "length": 2)"), "dataType: unknown name \"VT_R16\""},
    };
    for (const Case &c : cases) {
        Put("bad.json", c.json);
        Result build = Run("build '" + Path("bad.json") + "' -o '" + Path("bad.tdb") + "'");
        EXPECT_EQ(build.status, 1) << c.json;
        EXPECT_NE(build.err.find(at + c.message), std::string::npos) << build.err;
        EXPECT_FALSE(std::filesystem::exists(Path("bad.tdb")));
    }
}

TEST_F(ConfigurationTool, BuildRefusesLineAndDeviceFieldsOutOfRange)
{
    struct Case {
        std::string json;
        const char *message;
    };
    const std::string good = R"("dataType": "VT_I2", "length": 1)";
    const Case cases[] = {
        {R"({"ports": [{"dataBits": 9}]})", "/ports/0/dataBits: out of range 7 to 8"},
        {R"({"ports": [{"dataBits": 6}]})", "/ports/0/dataBits: out of range 7 to 8"},
        {R"({"ports": [{"flowControl": 5}]})", "/ports/0/flowControl: out of range 0 to 1"},
        {R"({"ports": [{"baudRate": 0}]})", "/ports/0/baudRate: out of range 1 to"},
        {R"({"ports": [{"parity": 5}]})", "/ports/0/parity: out of range 0 to 4"},
        {OneTag(good, R"({"address": 0})"),
         "/root/subgroups/0/params/address: out of range 1 to 247"},
        {OneTag(good, R"({"address": 248})"), "/params/address: out of range 1 to 247"},
        {OneTag(good, R"({"timeout": 0})"), "/params/timeout: out of range 1 to 60000"},
        {OneTag(good, R"({"timeout": 60001})"), "/params/timeout: out of range 1 to 60000"},
        {OneTag(good, R"({"swapWords": 7})"), "/params/swapWords: out of range 0 to 1"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "",
            "tags": []}]}})",
         "/root/subgroups/0/name: a name must not be empty"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "tags": [{"name": "", "dataType": "VT_I2", "length": 1}]}]}})",
         "/root/subgroups/0/tags/0/name: a name must not be empty"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
            "subgroups": [{"name": "G.H"}]}]}})",
         "/root/subgroups/0/subgroups/0/name: a name must not contain"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "_Diagnostics"}]}})",
         "/root/subgroups/0/name: \"_Diagnostics\" is the branch of the devices' diagnostics"},
        {R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "_diagnostics"}]}})",
         "/root/subgroups/0/name: \"_Diagnostics\" is the branch"},
    };
    for (const Case &c : cases) {
        Put("bad.json", c.json);
        Result build = Run("build '" + Path("bad.json") + "' -o '" + Path("bad.tdb") + "'");
        EXPECT_EQ(build.status, 1) << c.json;
        EXPECT_NE(build.err.find(c.message), std::string::npos) << build.err;
    }
}

TEST_F(ConfigurationTool, BuildWarnsOfNamesThatTheBridgeEscapesAndBuildsThem)
{
    Put("odd.json", R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
        "subgroups": [{"name": "a/b", "tags": [{"name": "T+1", "dataType": "VT_I2",
        "length": 1}, {"name": "Plain", "dataType": "VT_I2", "length": 1}]}]}]}})");
    Result build = Run("build '" + Path("odd.json") + "' -o '" + Path("odd.tdb") + "'");
    ASSERT_EQ(build.status, 0) << build.err;
    EXPECT_NE(build.err.find("warning: " + Path("odd.json") +
                             ": /root/subgroups/0/subgroups/0/name: \"a/b\" contains +, # or /"),
              std::string::npos)
        << build.err;
    EXPECT_NE(build.err.find("/root/subgroups/0/subgroups/0/tags/0/name: \"T+1\""),
              std::string::npos)
        << build.err;
    EXPECT_EQ(build.err.find("Plain"), std::string::npos) << build.err;
    CDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(ToUtf16(Path("odd.tdb"))));
    EXPECT_NE(doc.FindTag(u"D.a/b.T+1"), nullptr);
}

TEST_F(ConfigurationTool, TagOptionsTakeTheNewSchemaAndRoundTripByteForByte)
{
    // Without options the file keeps the older tag schema, which older
    // readers load; with any option every tag is stored in schema 2.
    const std::string plain = R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
        "params": {"swapWords": 1}, "tags": [{"name": "A", "dataType": "VT_I4", "length": 2}]}]}})";
    Put("plain.json", plain);
    ASSERT_EQ(Run("build '" + Path("plain.json") + "' -o '" + Path("plain.tdb") + "'").status, 0);
    const std::string plainBytes = Slurp(Path("plain.tdb"));
    const std::string oldRecord = std::string("\xFF\xFF\x01\x00\x0A\x00OModbusTag", 16);
    EXPECT_NE(plainBytes.find(oldRecord), std::string::npos);
    ExpectRoundTrip(Path("plain.tdb"));
    nlohmann::json plainDump = nlohmann::json::parse(Run("dump '" + Path("plain.tdb") + "'").out);
    const auto &plainTag = plainDump["root"]["subgroups"][0]["tags"][0];
    EXPECT_FALSE(plainTag.contains("byteOrder"));
    EXPECT_EQ(plainTag["dataType"], "VT_I4");
    EXPECT_EQ(plainTag["registerType"], "Reg Output");

    Put("options.json", R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
        "params": {"swapWords": 1}, "tags": [
        {"name": "A", "dataType": "VT_I4", "length": 2},
        {"name": "V", "dataType": "VT_R4", "length": 2, "byteOrder": "BADC", "readOnly": true},
        {"name": "Ready", "dataType": "VT_BOOL", "registerType": "Reg Input", "length": 1,
         "bit": 12}]}]}})");
    ASSERT_EQ(Run("build '" + Path("options.json") + "' -o '" + Path("options.tdb") + "'").status,
              0);
    const std::string optionBytes = Slurp(Path("options.tdb"));
    EXPECT_EQ(optionBytes.find(oldRecord), std::string::npos);
    EXPECT_NE(optionBytes.find(std::string("\xFF\xFF\x02\x00\x0A\x00OModbusTag", 16)),
              std::string::npos);
    ExpectRoundTrip(Path("options.tdb"));

    CDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(ToUtf16(Path("options.tdb"))));
    auto *a = static_cast<OModbusTag *>(doc.FindTag(u"D.A"));
    auto *v = static_cast<OModbusTag *>(doc.FindTag(u"D.V"));
    auto *ready = static_cast<OModbusTag *>(doc.FindTag(u"D.Ready"));
    ASSERT_TRUE(a && v && ready);
    EXPECT_EQ(a->byteOrder, 0);
    EXPECT_EQ(a->bit, OModbusTag::kNoBit);
    EXPECT_EQ(v->byteOrder, 1);
    EXPECT_EQ(v->readOnly, 1);
    EXPECT_EQ(ready->bit, 12);
    EXPECT_FALSE(v->IsWritable());

    nlohmann::json dump = nlohmann::json::parse(Run("dump '" + Path("options.tdb") + "'").out);
    const auto &tags = dump["root"]["subgroups"][0]["tags"];
    EXPECT_EQ(tags[0]["byteOrder"], "ABCD");
    EXPECT_TRUE(tags[0]["bit"].is_null());
    EXPECT_EQ(tags[1]["byteOrder"], "BADC");
    EXPECT_EQ(tags[1]["readOnly"], 1);
    EXPECT_EQ(tags[2]["bit"], 12);
    EXPECT_EQ(tags[2]["registerType"], "Reg Input");
}

TEST_F(ConfigurationTool, BuildRefusesDeepNestingBeforeMakingATree)
{
    struct Case {
        std::string json;
        std::string message;
    };
    const std::string deep(100000, '[');
    const std::string deepEnd(100000, ']');
    std::string at256; // the pointer to the container that opens level 257
    for (int i = 0; i < 255; ++i) {
        at256 += "/0";
    }
    const Case cases[] = {
        {deep + deepEnd, at256 + "/0: nests deeper than 256 levels"},
        {R"({"root": {"name~/": )" + deep + deepEnd + "}}",
         "/root/name~0~1" + at256.substr(2) + ": nests deeper than 256 levels"},
        {R"({"ports": [{"name": "COM1"}, )" + deep, "/ports/1" + at256.substr(2) + ": nests"},
    };
    for (const Case &c : cases) {
        Put("deep.json", c.json);
        Result build = Run("build '" + Path("deep.json") + "' -o '" + Path("deep.tdb") + "'");
        EXPECT_EQ(build.status, 1);
        EXPECT_NE(build.err.find(c.message), std::string::npos) << build.err.substr(0, 300);
        EXPECT_FALSE(std::filesystem::exists(Path("deep.tdb")));
    }
}

TEST_F(ConfigurationTool, InputsThatAreNoRegularFileAreRefusedAtOnce)
{
    std::filesystem::create_directory(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // A FIFO without a writer blocks an ordinary open; `timeout` turns a
    // blocked run into a failure of this test instead of a hung suite.
    const std::string inputs[] = {Path("folder"), Path("fifo"), "/dev/null"};
    for (const std::string &input : inputs) {
        for (const std::string &command :
             {"dump '" + input + "'", "build '" + input + "' -o '" + Path("out.tdb") + "'"}) {
            Result result = Run(command, "timeout 20 ");
            EXPECT_EQ(result.status, 1) << command;
            EXPECT_NE(result.err.find("cannot read " + input + ": not a regular file"),
                      std::string::npos)
                << command << ": " << result.err;
            EXPECT_TRUE(result.out.empty()) << command;
            EXPECT_FALSE(std::filesystem::exists(Path("out.tdb"))) << command;
        }
    }
}

TEST_F(ConfigurationTool, AWriteThatFailsPartWayLeavesTheOldFile)
{
    Put("small.json", R"({"ports": [{"name": "COM1"}]})");
    ASSERT_EQ(Run("build '" + Path("small.json") + "' -o '" + Path("out.tdb") + "'").status, 0);
    ::chmod(Path("out.tdb").c_str(), 0640);
    const std::string good = Slurp(Path("out.tdb"));
    std::string tags;
    for (int i = 0; i < 2000; ++i) {
        tags += std::string(i ? ", " : "") + R"({"name": "Tag)" + std::to_string(i) +
                R"(", "dataType": "VT_I2", "length": 1})";
    }
    Put("large.json", R"({"ports": [{"name": "COM1"}], "root": {"subgroups": [{"name": "D",
        "tags": [)" + tags +
                          "]}]}}");

    // A file-size limit of 16 blocks (8 KiB in the shell's units) stops the
    // write of the large file part-way.
    Result build =
        Run("build '" + Path("large.json") + "' -o '" + Path("out.tdb") + "'", "ulimit -f 16; ");
    EXPECT_EQ(build.status, 1);
    EXPECT_NE(build.err.find("cannot write " + Path("out.tdb")), std::string::npos) << build.err;
    EXPECT_TRUE(Slurp(Path("out.tdb")) == good) << "the old file was changed";
    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left,
              (std::set<std::string>{"small.json", "large.json", "out.tdb", "stdout", "stderr"}));

    // Without the limit the same build replaces the file and keeps its mode.
    ASSERT_EQ(Run("build '" + Path("large.json") + "' -o '" + Path("out.tdb") + "'").status, 0);
    CDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(ToUtf16(Path("out.tdb"))));
    EXPECT_EQ(doc.root.subgroups[0]->tags.size(), 2000u);
    EXPECT_EQ(std::filesystem::status(Path("out.tdb")).permissions(), std::filesystem::perms(0640));
}

TEST_F(ConfigurationTool, ExitStatusTellsRefusalsFromUsageErrors)
{
    EXPECT_EQ(Run("").status, 2);
    EXPECT_EQ(Run("frobnicate x").status, 2);
    EXPECT_EQ(Run("build only.json").status, 2);
    EXPECT_EQ(Run("dump").status, 2);
    EXPECT_EQ(Run("--help").status, 0);

    Put("junk.tdb", std::vector<uint8_t>{0xFF, 0xFF, 0x03, 0x00});
    Result junk = Run("dump '" + Path("junk.tdb") + "'");
    EXPECT_EQ(junk.status, 1);
    EXPECT_TRUE(junk.out.empty());
    EXPECT_NE(junk.err.find("not a valid configuration file"), std::string::npos);
    EXPECT_EQ(Run("dump '" + Path("absent.tdb") + "'").status, 1);
}

} // namespace
} // namespace quenlor::testing
