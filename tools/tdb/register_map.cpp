/*
 * Turns a CSV table of one device's tags into a JSON configuration, and a device back into such a
 * table. On import the header record settles which field holds which column, and each later record
 * is checked through a scratch OModbusTag before its JSON joins the device. Importer keeps what
 * spans rows (column positions, names in use, the one word order), so Header has to run before
 * Row, and swapWords is read after the last row. The finished JSON is then built once as a trial.
 * Export walks the groups recursively and writes column names that import accepts.
 */
#include "tools/tdb/register_map.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/text.h"
#include "tagdb/tag.h"
#include "tagdb/tag_group.h"
#include "tagdb/tag_layout.h"
#include "tools/tdb/csv.h"

namespace quenlor::tdb {

namespace {

// Indexes kHeaders and positions_, so a change of order here needs the same change in kHeaders.
// The order of columns in a given CSV is separate and lives in positions_. kColumns stays last
// because it is the count that sizes both arrays.
enum Column {
    kName,
    kRegisterType,
    kAddress,
    kReference,
    kDataType,
    kLength,
    kWordOrder,
    kByteOrder,
    kBit,
    kReadOnly,
    kScaleLow,
    kScaleHigh,
    kRawLow,
    kRawHigh,
    kDescription,
    kColumns
};

// Kept in lower case because Header lowers a cell before comparing; a capital here would make that
// column impossible to match.
constexpr const char *kHeaders[kColumns] = {
    "name",      "register type", "address",    "reference", "data type",
    "length",    "word order",    "byte order", "bit",       "read only",
    "scale low", "scale high",    "raw low",    "raw high",  "description"};

struct TypeName {
    const char *name;
    VARTYPE type;
    uint16_t registers; // the length a tag of the type has when the map gives none
};

// Row and TypeText both search this table, so a type added here is known in both directions.
// VT_BSTR has 0 because a text has no natural length; on a register, a blank length then reaches
// CheckLayout as 0.
constexpr TypeName kTypes[] = {
    {"VT_BOOL", VT_BOOL, 1}, {"VT_I2", VT_I2, 1},   {"VT_UI1", VT_UI1, 1},  {"VT_UI2", VT_UI2, 1},
    {"VT_I4", VT_I4, 2},     {"VT_UI4", VT_UI4, 2}, {"VT_R4", VT_R4, 2},    {"VT_R8", VT_R8, 4},
    {"VT_I8", VT_I8, 4},     {"VT_UI8", VT_UI8, 4}, {"VT_BSTR", VT_BSTR, 0}};

// The index is the registerType value itself: Row stores it and ExportGroup looks names up with
// it, so reordering would change the meaning of the numbers.
constexpr const char *kRegisterTypes[] = {"Coil Input", "Coil Output", "Reg Input", "Reg Output"};

// Changes only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through untouched,
// and the locale plays no part.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string Trim(std::string_view text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Accepts digits only, and the whole text must be used: "12x", "-1" and an empty text give
// nullopt, as does a number too large for 64 bits. Leading zeros are allowed.
std::optional<uint64_t> Unsigned(const std::string &text)
{
    uint64_t value = 0;
    if (text.empty()) {
        return std::nullopt;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// from_chars takes no leading plus, so it is stepped over. It stops at a comma, so "1,5" fails the
// end test, and it does read "inf" and "nan", which isfinite turns away.
std::optional<double> Number(const std::string &text)
{
    double value = 0;
    const char *begin = text.data() + (text.starts_with('+') ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string FormatNumber(double value)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// A reference number's register type and protocol address: six digits (the
// first the type: 0, 1, 3 or 4) or at most five (1-9999 coils, 10001-19999
// discrete inputs, 30001-39999 input registers, 40001-49999 holding registers).
bool FromReference(const std::string &text, uint32_t &registerType, uint16_t &address)
{
    std::optional<uint64_t> number = Unsigned(text);
    if (!number) {
        return false;
    }
    uint64_t kind, offset;
    // The count of characters picks the scheme, so leading zeros matter. "40001" and "400001" both
    // give kind 4 and offset 1, hence address 0, but only the six-digit form reaches "465536",
    // address 65535.
    if (text.size() == 6) {
        kind = *number / 100000;
        offset = *number % 100000;
        if (offset < 1 || offset > 65536) {
            return false;
        }
    } else if (text.size() <= 5) {
        kind = *number / 10000;
        offset = *number % 10000;
        if (offset < 1) {
            return false;
        }
    } else {
        return false;
    }
    // Indexed by the leading digit. No register table has the digit 2, so 20001 is refused. The
    // bound on `kind` is tested first, because 50001 would otherwise read past the array.
    static constexpr int kTypeOfKind[5] = {kCoilOutput, kCoilInput, -1, kRegInput, kRegOutput};
    if (kind > 4 || kTypeOfKind[kind] < 0) {
        return false;
    }
    registerType = static_cast<uint32_t>(kTypeOfKind[kind]);
    // Reference numbers count from 1 and protocol addresses from 0. The checks above keep offset
    // between 1 and 65536, so the result fits 16 bits.
    address = static_cast<uint16_t>(offset - 1);
    return true;
}

// Serves one table only: names and word order build up from row to row, and Header resets nothing
// but the positions. After a false return the reason is in `error`.
class Importer {
public:
    std::string error;

    // `column` is a field index from 0 and is printed from 1. A column that the header lacks comes
    // in as -1 and is printed as column 0, "not in the header". The constant false lets a check
    // end with `return Fail(...)`.
    bool Fail(size_t line, int column, const std::string &what)
    {
        error = "line " + std::to_string(line) + ", column " +
                std::to_string(column >= 0 ? column + 1 : 0) + " (" + ColumnName(column) +
                "): " + what;
        return false;
    }

    bool Header(const CsvRecord &header)
    {
        // -1 means that the column is absent. The array starts as zeros, which would make each
        // column look as if it were the first field.
        positions_.fill(-1);
        for (size_t k = 0; k < header.fields.size(); ++k) {
            const std::string key = Lower(Trim(header.fields[k]));
            int found = -1;
            for (int c = 0; c < kColumns; ++c) {
                if (key == kHeaders[c]) {
                    found = c;
                }
            }
            const std::string at =
                "line " + std::to_string(header.line) + ", column " + std::to_string(k + 1) + ": ";
            if (found < 0) {
                error = at + "unknown column \"" + Trim(header.fields[k]) + "\" (the columns are " +
                        "name, register type, address or reference, data type, length, word " +
                        "order, byte order, bit, read only, scale low, scale high, raw low, raw " +
                        "high, description)";
                return false;
            }
            // A second column of the same name would silently replace the first. With
            // "name,address,Name" the fault is reported at column 3.
            if (positions_[found] >= 0) {
                error = at + "the column \"" + std::string(kHeaders[found]) + "\" appears twice";
                return false;
            }
            positions_[found] = static_cast<int>(k);
        }
        const std::string at = "line " + std::to_string(header.line) + ": ";
        if (positions_[kName] < 0 || positions_[kDataType] < 0) {
            error = at + "the header needs the columns \"name\" and \"data type\"";
            return false;
        }
        // True when both are missing and when both are present, so exactly one source of the
        // address remains and the two cannot contradict each other.
        if ((positions_[kAddress] < 0) == (positions_[kReference] < 0)) {
            error = at + "the header needs one of the columns \"address\" (protocol address, "
                         "from 0) and \"reference\" (reference number, 40001 and so on)";
            return false;
        }
        // A reference number carries its register type, but a bare address 0 exists in each of the
        // four register tables, so the type has to come from its own column.
        if (positions_[kAddress] >= 0 && positions_[kRegisterType] < 0) {
            error = at + "with protocol addresses the header needs the column \"register type\"";
            return false;
        }
        return true;
    }

    // Checks everything first and adds to `device` only at the end, so a refused row leaves no
    // half-made tag or empty group there. The first fault ends the row.
    bool Row(const CsvRecord &row, Json &device)
    {
        // Cell reads through this pointer, so it has to be set before the first cell is fetched.
        row_ = &row;
        // Extra fields, as an unquoted comma in a description produces, would shift or lose
        // values, so they are refused. A shorter row is fine: its missing cells read as empty.
        if (row.fields.size() > static_cast<size_t>(Width())) {
            return Fail(row.line, Width(), "more fields than the header has columns");
        }
        OModbusTag tag;
        const std::string fullName = Cell(kName);
        std::vector<std::string> parts;
        // "Pump.Motor.Run" gives three parts, the last being the tag's own name. The loop always
        // adds at least one part, so an empty cell gives one empty part and is refused below, like
        // "Pump..Run" and "Pump.".
        for (size_t start = 0;;) {
            size_t dot = fullName.find('.', start);
            parts.push_back(fullName.substr(start, dot - start));
            if (dot == std::string::npos) {
                break;
            }
            start = dot + 1;
        }
        for (const std::string &part : parts) {
            if (part.empty()) {
                return Fail(row.line, positions_[kName],
                            "a name and each of its dotted groups must not be empty");
            }
        }
        // The whole dotted name is the key, so "A.Run" and "B.Run" may stand together while
        // "A.Run" and "a.RUN" collide. The line is stored with it so that the message can point to
        // the earlier row.
        const std::string folded = ToUtf8(FoldedKey(ToUtf16(fullName)));
        if (auto [earlier, added] = names_.emplace(folded, row.line); !added) {
            return Fail(row.line, positions_[kName],
                        "\"" + fullName + "\" equals the name on line " +
                            std::to_string(earlier->second) + " ignoring case");
        }

        const std::string typeText = Cell(kDataType);
        const TypeName *type = nullptr;
        for (const TypeName &t : kTypes) {
            if (Lower(typeText) == Lower(t.name)) {
                type = &t;
            }
        }
        if (!type) {
            return Fail(row.line, positions_[kDataType],
                        "unknown data type \"" + typeText +
                            "\" (VT_BOOL, VT_I2, VT_UI1, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_R8, "
                            "VT_I8, VT_UI8, VT_BSTR)");
        }
        tag.dataType = type->type;

        // A separate flag is needed because 0 is a valid register type (Coil Input), so the value
        // alone cannot show whether the cell was filled.
        bool haveType = false;
        const std::string registerText = Cell(kRegisterType);
        if (!registerText.empty()) {
            for (uint32_t r = 0; r < 4; ++r) {
                if (Lower(registerText) == Lower(kRegisterTypes[r])) {
                    tag.registerType = r;
                    haveType = true;
                }
            }
            if (!haveType) {
                return Fail(row.line, positions_[kRegisterType],
                            "unknown register type \"" + registerText +
                                "\" (Coil Input, Coil Output, Reg Input, Reg Output)");
            }
        }
        if (positions_[kReference] >= 0) {
            uint32_t fromReference = 0;
            if (!FromReference(Cell(kReference), fromReference, tag.address)) {
                return Fail(row.line, positions_[kReference],
                            "\"" + Cell(kReference) +
                                "\" is no reference number (00001-09999 or 000001-065536 coils, "
                                "10001 discrete inputs, 30001 input registers, 40001 holding "
                                "registers)");
            }
            // The type column is optional beside references but must agree when filled: 40001 next
            // to "Coil Output" is refused rather than one of them winning.
            if (haveType && fromReference != tag.registerType) {
                return Fail(row.line, positions_[kRegisterType],
                            "the reference number " + Cell(kReference) + " is a " +
                                kRegisterTypes[fromReference]);
            }
            tag.registerType = fromReference;
        } else {
            if (!haveType) {
                return Fail(row.line, positions_[kRegisterType], "a register type is needed");
            }
            std::optional<uint64_t> address = Unsigned(Cell(kAddress));
            if (!address || *address > 0xFFFF) {
                return Fail(row.line, positions_[kAddress],
                            "\"" + Cell(kAddress) + "\" is no protocol address (0 to 65535)");
            }
            tag.address = static_cast<uint16_t>(*address);
        }

        const std::string lengthText = Cell(kLength);
        if (lengthText.empty()) {
            // A coil type takes one, whatever the data type; otherwise the length comes from the
            // type, such as 2 for VT_R4 and 4 for VT_R8.
            tag.length = IsCoilType(tag.registerType) ? 1 : type->registers;
        } else {
            std::optional<uint64_t> length = Unsigned(lengthText);
            if (!length || *length > 0xFFFF) {
                return Fail(row.line, positions_[kLength], "\"" + lengthText + "\" is no length");
            }
            tag.length = static_cast<uint16_t>(*length);
        }

        const std::string wordOrder = Lower(Cell(kWordOrder));
        if (!wordOrder.empty()) {
            if (wordOrder != "low first" && wordOrder != "high first") {
                return Fail(row.line, positions_[kWordOrder],
                            "\"" + Cell(kWordOrder) +
                                "\" is no word order (low first, high first)");
            }
            if (!wordOrder_.empty() && wordOrder != wordOrder_) {
                return Fail(row.line, positions_[kWordOrder],
                            "\"" + wordOrder + "\" differs from the word order \"" + wordOrder_ +
                                "\" of line " + std::to_string(wordOrderLine_) +
                                ": a device has one word order");
            }
            wordOrder_ = wordOrder;
            wordOrderLine_ = row.line;
        }
        const std::string byteOrder = Lower(Cell(kByteOrder));
        // A blank cell counts as "normal" and leaves the tag's value as it was constructed.
        if (byteOrder == "swapped") {
            tag.byteOrder = 1;
        } else if (!byteOrder.empty() && byteOrder != "normal") {
            return Fail(row.line, positions_[kByteOrder],
                        "\"" + Cell(kByteOrder) + "\" is no byte order (normal, swapped)");
        }
        const std::string bitText = Cell(kBit);
        if (!bitText.empty()) {
            std::optional<uint64_t> bit = Unsigned(bitText);
            if (!bit || *bit > 15) {
                return Fail(row.line, positions_[kBit], "\"" + bitText + "\" is no bit (0 to 15)");
            }
            tag.bit = static_cast<uint16_t>(*bit);
        }
        const std::string readOnly = Lower(Cell(kReadOnly));
        if (readOnly == "yes" || readOnly == "true" || readOnly == "1") {
            tag.readOnly = 1;
        } else if (!readOnly.empty() && readOnly != "no" && readOnly != "false" &&
                   readOnly != "0") {
            return Fail(row.line, positions_[kReadOnly],
                        "\"" + Cell(kReadOnly) + "\" is no answer (yes, no, true, false, 1, 0)");
        }

        // So far each cell was judged alone; this judges them together, so it has to follow the
        // last assignment to `tag`. The fault names a field, which ColumnOfField translates into a
        // place in the CSV.
        if (auto fault = CheckLayout(tag)) {
            return Fail(row.line, ColumnOfField(fault->field), fault->what);
        }

        Json json;
        json["name"] = parts.back();
        json["description"] = Cell(kDescription);
        const Column scales[] = {kScaleLow, kScaleHigh, kRawLow, kRawHigh};
        int given = 0;
        for (Column c : scales) {
            // Counts cells with any text, so a "0" is given and a blank is not. Only none or all
            // four make sense; with three, the loop below names the first that is blank.
            given += !Cell(c).empty();
        }
        if (given != 0 && given != 4) {
            for (Column c : scales) {
                if (Cell(c).empty()) {
                    return Fail(row.line, positions_[c],
                                "a scaled tag needs scale low, scale high, raw low and raw high");
                }
            }
        }
        if (given == 4) {
            if (tag.dataType == VT_BOOL || tag.dataType == VT_BSTR) {
                return Fail(row.line, positions_[kScaleLow], "a VT_BOOL or VT_BSTR is not scaled");
            }
            const char *keys[] = {"euLow", "euHigh", "rawLow", "rawHigh"};
            Json analog;
            // keys and scales run in parallel, so their order must stay the same. The numbers are
            // parsed only here, after the count has shown that no cell is blank.
            for (int k = 0; k < 4; ++k) {
                std::optional<double> x = Number(Cell(scales[k]));
                if (!x) {
                    return Fail(row.line, positions_[scales[k]],
                                "\"" + Cell(scales[k]) + "\" is no number (decimals take a point)");
                }
                analog[keys[k]] = *x;
            }
            json["analog"] = 1;
            json["analogData"] = std::move(analog);
        }
        json["dataType"] = type->name;
        json["registerType"] = kRegisterTypes[tag.registerType];
        json["address"] = tag.address;
        json["length"] = tag.length;
        if (tag.byteOrder) {
            json["byteOrder"] = tag.byteOrder;
        }
        // Compared with the sentinel instead of zero, because bit 0 is a real choice and has to be
        // written.
        if (tag.bit != OModbusTag::kNoBit) {
            json["bit"] = tag.bit;
        }
        if (tag.readOnly) {
            json["readOnly"] = tag.readOnly;
        }
        Json *group = &device;
        // Stops before the last part, which is the tag's name. Each step moves `group` to the
        // child just found or added; adding below it cannot move the parent, so the pointer stays
        // valid down the path.
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            group = &Subgroup(*group, parts[k]);
        }
        (*group)["tags"].push_back(std::move(json));
        return true;
    }

    bool swapWords() const { return wordOrder_ == "high first"; }

private:
    static bool IsCoilType(uint32_t registerType)
    {
        return registerType == kCoilInput || registerType == kCoilOutput;
    }

    // One more than the highest position in use. Header refuses unknown and repeated columns, so
    // this equals the number of fields in the header.
    int Width() const
    {
        int width = 0;
        for (int p : positions_) {
            width = std::max(width, p + 1);
        }
        return width;
    }

    // Gives an empty text both for a column that the header lacks and for a row that ends early,
    // so the checks in Row treat either like a blank cell.
    std::string Cell(Column column) const
    {
        const int at = positions_[column];
        if (at < 0 || static_cast<size_t>(at) >= row_->fields.size()) {
            return {};
        }
        return Trim(row_->fields[static_cast<size_t>(at)]);
    }

    std::string ColumnName(int column) const
    {
        for (int c = 0; c < kColumns; ++c) {
            // The test for a negative column is needed because absent columns all hold -1; without
            // it, -1 would be given the name of the first absent column.
            if (positions_[c] == column && column >= 0) {
                return kHeaders[c];
            }
        }
        return "not in the header";
    }

    int ColumnOfField(const char *field) const
    {
        const std::string_view f = field;
        // Any field not listed falls to the register type. A map with references may lack that
        // column, and then the reference is blamed, which Header guarantees to exist in that case.
        Column c = f == "dataType"    ? kDataType
                   : f == "length"    ? kLength
                   : f == "bit"       ? kBit
                   : f == "byteOrder" ? kByteOrder
                   : f == "readOnly"  ? kReadOnly
                                      : kRegisterType;
        if (c == kRegisterType && positions_[c] < 0) {
            c = kReference;
        }
        if (c == kLength && positions_[c] < 0) {
            c = kDataType; // the type's own length was taken
        }
        return positions_[c];
    }

    static Json &Subgroup(Json &group, const std::string &name)
    {
        Json &subgroups = group["subgroups"];
        // A missing "subgroups" is a null value here: the loop runs zero times and push_back turns
        // it into an array. On a match the spelling of the first row stays, so "pump.B" after
        // "Pump.A" lands in "Pump".
        for (Json &child : subgroups) {
            if (Lower(child["name"].get<std::string>()) == Lower(name)) {
                return child;
            }
        }
        Json child;
        child["name"] = name;
        subgroups.push_back(std::move(child));
        return subgroups.back();
    }

    std::array<int, kColumns> positions_{};
    // Borrowed from the caller and meaningful only while Row runs.
    const CsvRecord *row_ = nullptr;
    std::map<std::string, size_t> names_;
    std::string wordOrder_;
    size_t wordOrderLine_ = 0;
};

// A type outside the table is written as its number so that the row is still complete; import
// accepts only the names.
std::string TypeText(VARTYPE type)
{
    for (const TypeName &t : kTypes) {
        if (t.type == type) {
            return t.name;
        }
    }
    return std::to_string(type);
}

// Writes the tags of a group before those of its children. The prefix grows by one name and a dot
// per level, so a tag Run in group Motor of group Pump becomes "Pump.Motor.Run", which Row splits
// again.
void ExportGroup(const OTagGroup &group, const std::string &prefix, uint16_t swapWords,
                 std::string &out)
{
    for (const auto &base : group.tags) {
        auto *tag = dynamic_cast<const OModbusTag *>(base.get());
        if (!tag) {
            continue;
        }
        // Word order has a meaning only for a number that spans several registers, so the cell
        // stays blank for coils, texts and single registers. Blank cells also cannot conflict on
        // import.
        const bool multi =
            tag->dataType != VT_BSTR && tag->registerType >= kRegInput && tag->length > 1;
        std::vector<std::string> fields = {
            prefix + ToUtf8(tag->name),
            tag->registerType < 4 ? kRegisterTypes[tag->registerType]
                                  : std::to_string(tag->registerType),
            std::to_string(tag->address),
            TypeText(tag->dataType),
            std::to_string(tag->length),
            multi ? (swapWords ? "high first" : "low first") : "",
            tag->byteOrder ? "swapped" : "",
            tag->bit != OModbusTag::kNoBit ? std::to_string(tag->bit) : "",
            tag->readOnly ? "yes" : ""};
        const OAnalogData &a = *tag->analogData;
        // Follows the header's order. The flag fills or blanks all four cells together, which
        // matches the none-or-four rule in Row.
        for (double x : {a.euLow, a.euHigh, a.rawLow, a.rawHigh}) {
            fields.push_back(tag->analog ? FormatNumber(x) : "");
        }
        fields.push_back(ToUtf8(tag->description));
        out += WriteCsvRecord(fields);
    }
    for (const auto &child : group.subgroups) {
        ExportGroup(*child, prefix + ToUtf8(child->name) + ".", swapWords, out);
    }
}

} // namespace

bool ImportRegisterMap(std::string_view text, const ImportTarget &target, Json &json,
                       std::string &error)
{
    std::vector<CsvRecord> records;
    if (!ReadCsv(text, records, error)) {
        return false;
    }
    if (records.empty()) {
        error = "the register map has no header";
        return false;
    }
    Importer importer;
    Json device;
    // Created up front so that a map with a header and no rows still gives a device with an empty
    // tag list.
    device["name"] = target.device;
    device["params"] = Json::object();
    device["tags"] = Json::array();
    if (!importer.Header(records[0])) {
        error = importer.error;
        return false;
    }
    // Record 0 is the header. The first refused row ends the import, so one fault is reported at a
    // time.
    for (size_t r = 1; r < records.size(); ++r) {
        if (!importer.Row(records[r], device)) {
            error = importer.error;
            return false;
        }
    }
    device["params"]["portName"] = target.port;
    device["params"]["address"] = target.slave;
    // Known only now, since any row may be the one that states the order. With no such cell the
    // result is 0, low word first.
    device["params"]["swapWords"] = importer.swapWords() ? 1 : 0;
    json = Json::object();
    Json port;
    port["name"] = target.port;
    json["ports"] = Json::array({port});
    json["root"]["subgroups"] = Json::array({device});
    // What the rows cannot show (the device's name, a group named like a
    // tag) the configuration's own checks refuse.
    CDoc doc;
    // The document is thrown away; only the verdict counts. `json` is already filled at this
    // point, so a caller must go by the return value and not by its content.
    if (!BuildDocument(json, doc, error)) {
        return false;
    }
    return true;
}

std::string ExportRegisterMap(const ODevice &device)
{
    // These fourteen names must keep the order in which ExportGroup fills its fields: nine cells,
    // four scale values, then the description.
    std::string out = WriteCsvRecord({"name", "register type", "address", "data type", "length",
                                      "word order", "byte order", "bit", "read only", "scale low",
                                      "scale high", "raw low", "raw high", "description"});
    // The empty prefix leaves the device's own name out of the tag names. Import takes that name
    // from its target instead, so it is not turned into a group.
    ExportGroup(device, "", device.params.swapWords, out);
    return out;
}

} // namespace quenlor::tdb
