// Register maps as CSV: the strict reader, `quenlor-tdb import` of maps with
// reference numbers and with protocol addresses, the cells it refuses, a
// device imported so and read from a libmodbus slave, and `export` back.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/com_api.h"
#include "common/text.h"
#include "modbus/poll.h"
#include "tagdb/doc.h"
#include "tests/modbus/rig.h"
#include "tools/tdb/csv.h"

namespace quenlor {
namespace {

using tdb::CsvRecord;
using tdb::ReadCsv;
using tdb::WriteCsvRecord;

TEST(CsvReader, SplitsRecordsAndQuotedFieldsAsRfc4180Says)
{
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::vector<std::string>> fields;
        std::vector<size_t> lines;
    };
    const Case cases[] = {
        {"plain, LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CRLF, no last break", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"quoted comma and quote", "\"x, \"\"y\"\"\",z\n", {{"x, \"y\"", "z"}}, {1}},
        {"line break inside quotes",
         "\"one\ntwo\",3\nnext\n",
         {{"one\ntwo", "3"}, {"next"}},
         {1, 3}},
        {"empty fields", ",,\n", {{"", "", ""}}, {1}},
        {"empty quoted field", "\"\",a\n", {{"", "a"}}, {1}},
        {"byte-order mark and empty lines", "\xEF\xBB\xBFh\n\n\r\nv\n", {{"h"}, {"v"}}, {1, 4}},
        {"spaces kept", " a , b \n", {{" a ", " b "}}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CsvRecord> records;
        std::string error;
        ASSERT_TRUE(ReadCsv(c.text, records, error)) << error;
        // Stops here on a wrong count, since the loop indexes both lists by the same number.
        ASSERT_EQ(records.size(), c.fields.size());
        for (size_t r = 0; r < records.size(); ++r) {
            EXPECT_EQ(records[r].fields, c.fields[r]);
            EXPECT_EQ(records[r].line, c.lines[r]);
        }
    }
}

TEST(CsvReader, RefusesWhatRfc4180DoesNotAllowWithItsLineAndColumn)
{
    struct Case {
        std::string text;
        const char *error;
    };
    // Columns count characters from 1, quotes included: in a,"b"c the stray c is the sixth. A
    // field that never closes is reported where its quote opened, not at the end of the text. The
    // NUL is added as a separate string because a plain literal would end at it.
    const Case cases[] = {
        {"a,b\nx\"y,z\n", "line 2, column 2: a quote inside a field"},
        {"a,\"b\"c\n", "line 1, column 6: text after the closing quote"},
        {"a\n\"open,\nstill\n", "line 2, column 1: a quoted field that does not end"},
        {"a\rb\n", "line 1, column 2: a carriage return without a line feed"},
        {std::string("a,b\nc", 5) + std::string(1, '\0'), "line 2, column 2: a NUL byte"},
    };
    for (const Case &c : cases) {
        std::vector<CsvRecord> records;
        std::string error;
        EXPECT_FALSE(ReadCsv(c.text, records, error)) << c.text;
        // Position 0 means the message must begin with this text; more may follow.
        EXPECT_EQ(error.find(c.error), 0u) << error;
    }
}

TEST(CsvWriter, QuotesWhatMustBeQuotedAndReadsBack)
{
    const std::vector<std::string> fields = {"plain", "with, comma", "say \"hi\"", "two\nlines",
                                             "",      " spaced "};
    const std::string line = WriteCsvRecord(fields);
    // Only a comma, a quote or a line break brings quotes here: the empty field and the one with
    // outer spaces stay bare. The record ends in CRLF, while the break inside the field remains a
    // lone LF.
    EXPECT_EQ(line, "plain,\"with, comma\",\"say \"\"hi\"\"\",\"two\nlines\",, spaced \r\n");
    std::vector<CsvRecord> records;
    std::string error;
    ASSERT_TRUE(ReadCsv(line, records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields, fields);

    // A first field that starts with a byte-order mark keeps it.
    const std::vector<std::string> marked = {"\xEF\xBB\xBFname", "x"};
    // The reader drops a byte-order mark at the start of the text, so the writer has to protect
    // one that belongs to the field. The list still holds the earlier record; a size of 1
    // afterwards shows that ReadCsv replaces its contents.
    ASSERT_TRUE(ReadCsv(WriteCsvRecord(marked), records, error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields, marked);
}

// Exit status of one run and what it wrote to stderr; the status is -1 if the tool did not exit
// normally.
struct Result {
    int status;
    std::string err;
};

// Runs the built tool in a folder of its own.
class ImportTool {
public:
    // The process id separates test processes running side by side, the serial number separates
    // tools within one process, so no two share a folder.
    ImportTool()
    {
        static std::atomic<int> serial{0};
        directory_ =
            std::filesystem::path(::testing::TempDir()) /
            ("register_map_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        std::filesystem::create_directories(directory_);
    }
    // Takes every file with it, so results have to be read while the tool object lives.
    ~ImportTool() { std::filesystem::remove_all(directory_); }

    std::string Path(const std::string &name) const { return (directory_ / name).string(); }

    void Put(const std::string &name, const std::string &text) const
    {
        // Binary mode keeps CRLF and LF as given. The stream is a temporary and closes at the end
        // of the statement, so the file is complete before the tool runs.
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    // Gives an empty string if the file cannot be opened, so a missing file looks like an empty
    // one.
    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The arguments reach the shell as they are, so callers put single quotes around paths.
    // Standard output goes to the named file in the folder; stderr is overwritten by each run.
    Result Run(const std::string &arguments, const std::string &out = "stdout") const
    {
        // Appended piece by piece: GCC 12 misreads a chain of literal and
        // temporary concatenations as an overlapping copy.
        std::string command = "'";
        command += QUENLOR_TDB_PATH;
        command += "' ";
        command += arguments;
        command += " >'";
        command += Path(out);
        command += "' 2>'";
        command += Path("stderr");
        command += "'";
        int status = std::system(command.c_str());
        // system() returns a wait status, not an exit code, so it is unpacked here. -1 cannot be
        // confused with the codes 0, 1 and 2 the tests look for.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stderr"))};
    }

    // Imports `csv` for device Meter on COM7, slave 1, into map.json.
    Result Import(const std::string &csv, const std::string &extra = "") const
    {
        Put("map.csv", csv);
        // A map left by an earlier import would otherwise make a refused one look as if it had
        // written its output.
        std::filesystem::remove(Path("map.json"));
        return Run("import '" + Path("map.csv") + "' --device Meter --port COM7 " + extra +
                   " -o '" + Path("map.json") + "'");
    }

    nlohmann::json Json() const { return nlohmann::json::parse(Slurp(Path("map.json"))); }

private:
    std::filesystem::path directory_;
};

// All rows but Energy leave the register type blank, so the reference supplies it: 3xxxx is Reg
// Input, 4xxxx Reg Output, 1xxxx Coil Input and 0xxxx Coil Output. 400003 is the six-digit form
// for the same register as 40003. The export and slave tests use this map as well, so a changed
// row has to be followed there.
const char kEveryColumn[] =
    "Name,Register Type,Reference,Data Type,Length,Word Order,Byte Order,Bit,Read Only,"
    "Scale Low,Scale High,Raw Low,Raw High,Description\r\n"
    "Voltage,,30001,VT_R4,,high first,,,,,,,,\"Phase voltage, L1\"\r\n"
    "Energy,Reg Input,30003,VT_UI8,4,high first,swapped,,,,,,,\r\n"
    "Setpoint,,40001,VT_I2,,,,,no,0,100,0,1000,in %\r\n"
    "Ready,,40002,VT_BOOL,1,,,3,,,,,,\r\n"
    "Relay,,00001,VT_BOOL,,,,,yes,,,,,\r\n"
    "Alarm,,10005,VT_BOOL,,,,,,,,,,\r\n"
    "Pump.Speed,,400003,VT_UI2,,,,,,,,,,\r\n";

TEST(RegisterMapImport, TakesEveryColumnWithReferenceNumbers)
{
    ImportTool tool;
    Result r = tool.Import(kEveryColumn, "--slave 17");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json json = tool.Json();
    ASSERT_EQ(json["ports"][0]["name"], "COM7");
    const nlohmann::json &device = json["root"]["subgroups"][0];
    EXPECT_EQ(device["name"], "Meter");
    EXPECT_EQ(device["params"]["address"], 17);
    EXPECT_EQ(device["params"]["swapWords"], 1) << "the map's word order is high first";
    const nlohmann::json &tags = device["tags"];
    // Seven rows give six tags here, because Pump.Speed goes into a subgroup.
    ASSERT_EQ(tags.size(), 6u);
    struct Expected {
        const char *name;
        const char *registerType;
        int address;
        const char *dataType;
        int length;
    };
    // Addresses count from 0 while references count from 1: 30003 becomes 2 and 10005 becomes 4. A
    // blank length is filled in from the type, so VT_R4 gets 2 registers and VT_I2 gets 1.
    const Expected expected[] = {
        {"Voltage", "Reg Input", 0, "VT_R4", 2},   {"Energy", "Reg Input", 2, "VT_UI8", 4},
        {"Setpoint", "Reg Output", 0, "VT_I2", 1}, {"Ready", "Reg Output", 1, "VT_BOOL", 1},
        {"Relay", "Coil Output", 0, "VT_BOOL", 1}, {"Alarm", "Coil Input", 4, "VT_BOOL", 1}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(tags[i]["name"], expected[i].name);
        EXPECT_EQ(tags[i]["registerType"], expected[i].registerType);
        EXPECT_EQ(tags[i]["address"], expected[i].address);
        EXPECT_EQ(tags[i]["dataType"], expected[i].dataType);
        EXPECT_EQ(tags[i]["length"], expected[i].length);
    }
    EXPECT_EQ(tags[0]["description"], "Phase voltage, L1");
    EXPECT_EQ(tags[1]["byteOrder"], 1);
    EXPECT_EQ(tags[2]["analog"], 1);
    EXPECT_EQ(tags[2]["analogData"]["euHigh"], 100.0);
    EXPECT_EQ(tags[2]["analogData"]["rawHigh"], 1000.0);
    // "no" leaves the key out altogether, while "yes" on Relay is written as 1.
    EXPECT_FALSE(tags[2].contains("readOnly"));
    EXPECT_EQ(tags[3]["bit"], 3);
    EXPECT_EQ(tags[4]["readOnly"], 1);
    // The dot in Pump.Speed splits the name into a group and a tag. The address is still that of
    // the device: 400003 gives 2.
    const nlohmann::json &pump = device["subgroups"][0];
    EXPECT_EQ(pump["name"], "Pump");
    EXPECT_EQ(pump["tags"][0]["name"], "Speed");
    EXPECT_EQ(pump["tags"][0]["address"], 2);
}

TEST(RegisterMapImport, TakesProtocolAddressesWithTheirRegisterType)
{
    ImportTool tool;
    // An address column is taken as it stands, without subtracting 1, so 0 and 65535 are the two
    // ends of the range. Column names, register types and data types are accepted in lower case
    // and stored in their usual spelling.
    Result r = tool.Import("name,register type,address,data type\n"
                           "Flow,Reg Output,0,VT_R8\n"
                           "Count,reg input,65535,vt_ui2\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json json = tool.Json();
    const nlohmann::json &device = json["root"]["subgroups"][0];
    // Without a word order column the device keeps 0; "high first" in the other map sets 1.
    EXPECT_EQ(device["params"]["swapWords"], 0);
    EXPECT_EQ(device["params"]["address"], 1);
    const nlohmann::json &tags = device["tags"];
    EXPECT_EQ(tags[0]["address"], 0);
    EXPECT_EQ(tags[0]["length"], 4) << "a VT_R8 without a length is a double";
    EXPECT_EQ(tags[1]["registerType"], "Reg Input");
    EXPECT_EQ(tags[1]["address"], 65535);
    EXPECT_EQ(tags[1]["dataType"], "VT_UI2");
}

TEST(RegisterMapImport, NamesTheLineAndColumnOfEveryRefusedCell)
{
    // Twelve columns, and the expected messages count them from 1: length is 4, bit is 7, raw high
    // is 12. A thirteenth cell has no heading and is refused.
    const std::string header = "name,reference,data type,length,word order,byte order,bit,"
                               "read only,scale low,scale high,raw low,raw high\n";
    struct Case {
        std::string csv;
        const char *error;
    };
    // Each text need only occur somewhere in stderr. Some cells sit just past a limit: 465537
    // would be address 65536, one above the last, and bit 16 is one above the last bit of a
    // register. Word order belongs to the whole device, so a second row may not differ from the
    // first. Names that differ only in case count as equal. A row that ends early has blank cells,
    // hence the complaint about raw high in column 12.
    const Case cases[] = {
        {header + "A,40001,VT_R4,1\n",
         "line 2, column 4 (length): length 1 does not fit the type, which allows 2"},
        {header + "A,40001,VT_R16\n", "line 2, column 3 (data type): unknown data type"},
        {header + "A,50001,VT_I2\n", "line 2, column 2 (reference): \"50001\" is no reference"},
        {header + "A,40001,VT_I2\nB,465537,VT_I2\n", "line 3, column 2 (reference)"},
        {header + "A,40001,VT_I4,,low first\nB,40003,VT_I4,,high first\n",
         "line 3, column 5 (word order): \"high first\" differs from the word order \"low "
         "first\" of line 2"},
        {header + "A,40001,VT_I4,,big\n", "line 2, column 5 (word order): \"big\" is no word"},
        {header + "A,40001,VT_I2,,,backwards\n", "line 2, column 6 (byte order)"},
        {header + "A,40001,VT_BOOL,,,,16\n", "line 2, column 7 (bit): \"16\" is no bit"},
        {header + "A,40001,VT_I2,,,,3\n", "line 2, column 7 (bit): a bit is a VT_BOOL"},
        {header + "A,40001,VT_I2,,,,,maybe\n", "line 2, column 8 (read only)"},
        {header + "A,40001,VT_I2,,,,,,0,100,0\n",
         "line 2, column 12 (raw high): a scaled tag needs"},
        {header + "A,40001,VT_I2,,,,,,0,\"1,5\",0,10\n",
         "line 2, column 10 (scale high): \"1,5\" is no number (decimals take a point)"},
        {header + "A,00001,VT_R4\n", "line 2, column 3 (data type): a coil holds only VT_BOOL"},
        {header + "A,40001,VT_I2\na,40002,VT_I2\n",
         "line 3, column 1 (name): \"a\" equals the name on line 2"},
        {header + ",40001,VT_I2\n", "line 2, column 1 (name): a name"},
        {header + "A..B,40001,VT_I2\n", "line 2, column 1 (name): a name"},
        {header + "A,40001,VT_I2,1,,,,,,,,,extra\n", "line 2, column 13 (not in the header)"},
        {"name,reference,data type,colour\n", "line 1, column 4: unknown column \"colour\""},
        {"name,address,data type\n", "with protocol addresses the header needs the column"},
        {"name,reference,address,data type\n", "one of the columns \"address\""},
        {"name,data type,name\n", "line 1, column 3: the column \"name\" appears twice"},
        {header + "\"A,40001,VT_I2\n", "line 2, column 1: a quoted field that does not end"},
    };
    ImportTool tool;
    for (const Case &c : cases) {
        Result r = tool.Import(c.csv);
        // Refused content exits with 1; the wrong option at the end of this test exits with 2.
        EXPECT_EQ(r.status, 1) << c.csv;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // A refused map must leave no output file at all, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(tool.Path("map.json"))) << c.csv;
    }
    // This map is valid, so the refusals that follow can come only from the device name and the
    // slave address.
    tool.Put("map.csv", "name,reference,data type\nA,40001,VT_I2\n");
    Result name =
        tool.Run("import '" + tool.Path("map.csv") + "' --device _Diagnostics --port COM7 -o '" +
                 tool.Path("map.json") + "'");
    EXPECT_EQ(name.status, 1);
    EXPECT_NE(name.err.find("is the branch of the devices' diagnostics"), std::string::npos)
        << name.err;
    // Modbus slave addresses end at 247, which makes 248 the first one out of range.
    EXPECT_EQ(tool.Run("import '" + tool.Path("map.csv") +
                       "' --device D --port COM7 --slave 248 -o '" + tool.Path("map.json") + "'")
                  .status,
              2)
        << "a slave address out of range is a usage error";
}

TEST(RegisterMapExport, ImportOfTheExportBuildsTheSameFile)
{
    ImportTool tool;
    // The map goes from CSV to JSON to first.tdb, is exported, and takes the same way again to
    // second.tdb. Device, port and slave have no column in the CSV, so both imports must be given
    // the same options.
    ASSERT_EQ(tool.Import(kEveryColumn).status, 0);
    ASSERT_EQ(tool.Run("build '" + tool.Path("map.json") + "' -o '" + tool.Path("first.tdb") + "'")
                  .status,
              0);
    // The CSV arrives on standard output, which Run redirects into exported.csv.
    Result exported = tool.Run("export '" + tool.Path("first.tdb") + "' --csv", "exported.csv");
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string csv = ImportTool::Slurp(tool.Path("exported.csv"));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "name,register type,address,data type,length,word order,byte order,bit,read only,"
              "scale low,scale high,raw low,raw high,description");
    // The export writes protocol addresses and fills in the length: Pump.Speed had reference
    // 400003 and no length, and comes out as address 2 with length 1.
    EXPECT_NE(csv.find("Pump.Speed,Reg Output,2,VT_UI2,1,"), std::string::npos) << csv;

    ASSERT_EQ(tool.Import(csv).status, 0);
    ASSERT_EQ(tool.Run("build '" + tool.Path("map.json") + "' -o '" + tool.Path("second.tdb") + "'")
                  .status,
              0);
    // Comparing whole files catches any setting of this map that the export drops or changes,
    // without naming the fields one by one.
    EXPECT_EQ(ImportTool::Slurp(tool.Path("second.tdb")),
              ImportTool::Slurp(tool.Path("first.tdb")));
}

class ImportedDevice : public testing::SlaveTest {};

TEST_F(ImportedDevice, IsReadFromTheSlaveAsTheMapSays)
{
    slave.SetInput(0, 0x43E6); // 461.0f, high word first: 0x43E68000
    slave.SetInput(1, 0x8000);
    // Raw value of Setpoint, whose row maps 0-1000 to 0-100.
    slave.SetHolding(0, 250);
    // Only bit 3 is set, the bit that Ready picks from its register.
    slave.SetHolding(1, 0x0008);
    slave.SetCoil(0, true);
    // Pump.Speed, reference 400003, is the third holding register and so has address 2.
    slave.SetHolding(2, 1234);
    ImportTool tool;
    ASSERT_EQ(tool.Import(kEveryColumn).status, 0);
    ASSERT_EQ(
        tool.Run("build '" + tool.Path("map.json") + "' -o '" + tool.Path("map.tdb") + "'").status,
        0);
    CDoc doc;
    // Opening the file must also link the device to its port by name; the poll below needs that
    // link.
    ASSERT_TRUE(doc.OnOpenDocument(ToUtf16(tool.Path("map.tdb"))));
    auto *device = static_cast<ODevice *>(doc.root.subgroups[0]);
    ASSERT_NE(device->params.port, nullptr);
    PollList list;
    // A std::function rather than auto, because the lambda calls itself by name to go down into
    // subgroups. Without that step Pump.Speed would never be polled.
    std::function<void(OTagGroup &)> collect = [&](OTagGroup &group) {
        for (auto &tag : group.tags) {
            InsertSorted(static_cast<OModbusTag *>(tag.get()), list);
        }
        for (auto &child : group.subgroups) {
            collect(*child);
        }
    };
    collect(*device);
    // A single pass; the results are checked as soon as it returns.
    PollTags(*device, list);

    // Looks a tag up by its full dotted name. EXPECT is used because an ASSERT cannot stand in a
    // lambda that returns a value.
    auto value = [&](const char16_t *id) {
        OTag *tag = doc.FindTag(id);
        EXPECT_NE(tag, nullptr) << ToUtf8(id);
        return tag;
    };
    // Held to the end of the test, while the values and qualities are read.
    platform::Lock held(tagLock);
    OTag *voltage = value(u"Meter.Voltage");
    EXPECT_EQ(voltage->quality, kQualityGood);
    EXPECT_EQ(voltage->value.vt, VT_R4);
    EXPECT_EQ(voltage->value.fltVal, 461.0f);
    OTag *setpoint = value(u"Meter.Setpoint");
    // The map declares VT_I2, but a scaled tag delivers its value as a double.
    EXPECT_EQ(setpoint->value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(setpoint->value.dblVal, 25.0) << "250 of 0-1000 is 25 of 0-100";
    // VARIANT_TRUE is -1, so a comparison with 1 would fail.
    EXPECT_EQ(value(u"Meter.Ready")->value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(value(u"Meter.Relay")->value.boolVal, VARIANT_TRUE);
    EXPECT_EQ(value(u"Meter.Pump.Speed")->value.uiVal, 1234);
    // Covers Energy and Alarm too, whose values are not checked above.
    for (OModbusTag *tag : list) {
        EXPECT_EQ(tag->quality, kQualityGood) << ToUtf8(tag->name);
    }
}

} // namespace
} // namespace quenlor
