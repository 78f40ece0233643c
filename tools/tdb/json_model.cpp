#include "tools/tdb/json_model.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/com_api.h"
#include "common/text.h"
#include "tagdb/archive.h"
#include "tagdb/tag_layout.h"
#include "tools/tdb/json_reader.h"

namespace quenlor::tdb {

namespace {

constexpr uint64_t kCanonicalNan = 0x7FF8000000000000ull;

struct Named {
    const char *name;
    int64_t value;
};

constexpr Named kDataTypes[] = {
    {"VT_EMPTY", VT_EMPTY}, {"VT_NULL", VT_NULL}, {"VT_I2", VT_I2},      {"VT_I4", VT_I4},
    {"VT_R4", VT_R4},       {"VT_R8", VT_R8},     {"VT_CY", VT_CY},      {"VT_DATE", VT_DATE},
    {"VT_BSTR", VT_BSTR},   {"VT_BOOL", VT_BOOL}, {"VT_I1", VT_I1},      {"VT_UI1", VT_UI1},
    {"VT_UI2", VT_UI2},     {"VT_UI4", VT_UI4},   {"VT_INT", VT_INT},    {"VT_UINT", VT_UINT},
    {"VT_I8", VT_I8},       {"VT_UI8", VT_UI8},   {"VT_ERROR", VT_ERROR}};
constexpr Named kRegisterTypes[] = {{"Coil Input", kCoilInput},
                                    {"Coil Output", kCoilOutput},
                                    {"Reg Input", kRegInput},
                                    {"Reg Output", kRegOutput}};
constexpr Named kSimKinds[] = {{"Sine", kSimSine}, {"Ramp", kSimRamp}, {"Random", kSimRandom}};
constexpr Named kParities[] = {{"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4}};
constexpr Named kFlowControls[] = {{"RTS/CTS", 0}, {"None", 1}};
// A tag's byte order, named by where the four bytes A (most significant) to D
// of a 32-bit value stand in the registers; the word order of the name must
// be the device's `swapWords`.
constexpr Named kByteOrders[] = {{"CDAB", 0}, {"ABCD", 0}, {"DCBA", 1}, {"BADC", 1}};
// The data types that a tag can have: the rest make no value (see Tag).
constexpr std::string_view kDiagnosticsBranch = "_Diagnostics";

// The name of `value` in `names`, or the number itself.
Json NameOf(int64_t value, std::span<const Named> names)
{
    for (const Named &named : names) {
        if (named.value == value) {
            return named.name;
        }
    }
    return value;
}

const char *ByteOrderName(uint16_t byteOrder, uint16_t swapWords)
{
    if (byteOrder == 0) {
        return swapWords ? "ABCD" : "CDAB";
    }
    return swapWords ? "BADC" : "DCBA";
}


bool WellFormed(std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

Json DumpText(const std::u16string &text)
{
    if (WellFormed(text)) {
        return ToUtf8(text);
    }
    Json units = Json::array();
    for (char16_t c : text) {
        units.push_back(static_cast<unsigned>(c));
    }
    return units;
}

Json DumpDouble(double value)
{
    if (std::isfinite(value)) {
        return value;
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    uint64_t bits = std::bit_cast<uint64_t>(value);
    if (bits == kCanonicalNan) {
        return "NaN";
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%016" PRIX64, bits);
    return hex;
}

Json DumpTag(const OTag &tag, bool options, uint16_t swapWords)
{
    Json json;
    json["name"] = DumpText(tag.name);
    json["description"] = DumpText(tag.description);
    json["analog"] = tag.analog;
    json["dataType"] = NameOf(tag.dataType, kDataTypes);
    json["simEnabled"] = tag.simEnabled;
    if (auto *modbus = dynamic_cast<const OModbusTag *>(&tag)) {
        json["registerType"] = NameOf(modbus->registerType, kRegisterTypes);
        json["address"] = modbus->address;
        json["length"] = modbus->length;
        json["simKind"] = NameOf(modbus->simKind, kSimKinds);
        if (options) {
            // A word order of its own would not say which bytes are swapped.
            if (modbus->byteOrder <= 1 && swapWords <= 1) {
                json["byteOrder"] = ByteOrderName(modbus->byteOrder, swapWords);
            } else {
                json["byteOrder"] = modbus->byteOrder;
            }
            if (modbus->bit == OModbusTag::kNoBit) {
                json["bit"] = nullptr;
            } else {
                json["bit"] = modbus->bit;
            }
            json["readOnly"] = modbus->readOnly;
        }
    }
    const OAnalogData &a = *tag.analogData;
    Json analog;
    analog["extraValue1"] = DumpDouble(a.extraValue1);
    analog["euLow"] = DumpDouble(a.euLow);
    analog["euHigh"] = DumpDouble(a.euHigh);
    analog["rawLow"] = DumpDouble(a.rawLow);
    analog["rawHigh"] = DumpDouble(a.rawHigh);
    analog["extraText"] = DumpText(a.extraText);
    analog["extraValue2"] = DumpDouble(a.extraValue2);
    analog["extraValue3"] = DumpDouble(a.extraValue3);
    analog["flags"] = a.flags;
    json["analogData"] = std::move(analog);
    return json;
}

Json DumpGroup(const OTagGroup &group, bool options, uint16_t swapWords)
{
    Json json;
    json["name"] = DumpText(group.name);
    json["description"] = DumpText(group.description);
    json["groupOption"] = group.groupOption;
    if (auto *device = dynamic_cast<const ODevice *>(&group)) {
        swapWords = device->params.swapWords;
        json["deviceOption"] = device->deviceOption;
        json["simulate"] = device->simulate;
        const ODeviceParams &p = device->params;
        Json params;
        params["portName"] = DumpText(p.portName);
        params["address"] = p.address;
        params["timeout"] = p.timeout;
        params["paramOption1"] = p.paramOption1;
        params["swapWords"] = p.swapWords;
        params["paramOption2"] = p.paramOption2;
        json["params"] = std::move(params);
    }
    Json tags = Json::array();
    for (const auto &tag : group.tags) {
        tags.push_back(DumpTag(*tag, options, swapWords));
    }
    json["tags"] = std::move(tags);
    Json subgroups = Json::array();
    for (const auto &child : group.subgroups) {
        subgroups.push_back(DumpGroup(*child, options, swapWords));
    }
    json["subgroups"] = std::move(subgroups);
    return json;
}

// Reads one JSON object of the model, refusing with the path of the fault.
class Builder {
public:
    std::string error;
    std::vector<std::string> warnings;

    bool Fail(const std::string &path, const std::string &what)
    {
        if (error.empty()) {
            error = (path.empty() ? std::string("/") : path) + ": " + what;
        }
        return false;
    }

    bool Object(const Json &json, const std::string &path,
                std::initializer_list<std::string_view> keys)
    {
        if (!json.is_object()) {
            return Fail(path, "expected an object");
        }
        for (const auto &item : json.items()) {
            bool known = false;
            for (std::string_view key : keys) {
                known = known || key == item.key();
            }
            if (!known) {
                return Fail(path + "/" + PointerToken(item.key()), "unknown key");
            }
        }
        return true;
    }

    template <class T>
    bool Integer(const Json &json, const std::string &path, const char *key, T &field, int64_t low,
                 int64_t high, std::span<const Named> names = {})
    {
        auto found = json.find(key);
        if (found == json.end()) {
            return true;
        }
        std::string at = path + "/" + key;
        int64_t value;
        if (found->is_string() && !names.empty()) {
            const std::string &text = found->template get_ref<const std::string &>();
            const Named *match = nullptr;
            for (const Named &named : names) {
                if (text == named.name) {
                    match = &named;
                }
            }
            if (!match) {
                return Fail(at, "unknown name \"" + text + "\"");
            }
            value = match->value;
        } else if (found->is_number_unsigned()) {
            uint64_t unsignedValue = found->template get<uint64_t>();
            if (unsignedValue > static_cast<uint64_t>(high)) {
                return Fail(at,
                            "out of range " + std::to_string(low) + " to " + std::to_string(high));
            }
            value = static_cast<int64_t>(unsignedValue);
        } else if (found->is_number_integer()) {
            value = found->template get<int64_t>();
        } else {
            return Fail(at,
                        names.empty() ? "expected an integer" : "expected an integer or a name");
        }
        if (value < low || value > high) {
            return Fail(at, "out of range " + std::to_string(low) + " to " + std::to_string(high));
        }
        field = static_cast<T>(value);
        return true;
    }

    // A 32-bit flag is an integer, as the dump writes it: the stored value
    // is any 32-bit number, which true and false could not give back.
    bool Flag(const Json &json, const std::string &path, const char *key, int32_t &field)
    {
        return Integer(json, path, key, field, std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max());
    }

    bool Double(const Json &json, const std::string &path, const char *key, double &field)
    {
        auto found = json.find(key);
        if (found == json.end()) {
            return true;
        }
        std::string at = path + "/" + key;
        if (found->is_number()) {
            field = found->get<double>();
            return true;
        }
        if (found->is_string()) {
            const std::string &text = found->get_ref<const std::string &>();
            if (text == "NaN") {
                field = std::bit_cast<double>(kCanonicalNan);
                return true;
            }
            if (text == "Infinity" || text == "-Infinity") {
                field = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
                return true;
            }
            unsigned long long bits;
            int used = 0;
            if (text.size() == 18 && std::sscanf(text.c_str(), "0x%16llx%n", &bits, &used) == 1 &&
                used == 18) {
                field = std::bit_cast<double>(static_cast<uint64_t>(bits));
                return true;
            }
        }
        return Fail(at, "expected a number, \"NaN\", \"Infinity\", \"-Infinity\" or \"0x\" and "
                        "16 hex digits");
    }

    bool Text(const Json &json, const std::string &path, const char *key, std::u16string &field)
    {
        auto found = json.find(key);
        if (found == json.end()) {
            return true;
        }
        std::string at = path + "/" + key;
        if (found->is_string()) {
            const std::string &text = found->get_ref<const std::string &>();
            if (text.find('\0') != std::string::npos) {
                return Fail(at, "a text must not contain NUL");
            }
            field = ToUtf16(text);
            return true;
        }
        if (found->is_array()) {
            std::u16string units;
            for (size_t i = 0; i < found->size(); ++i) {
                const Json &unit = (*found)[i];
                if (!unit.is_number_unsigned() || unit.get<uint64_t>() > 0xFFFF) {
                    return Fail(at + "/" + std::to_string(i), "expected a UTF-16 code unit");
                }
                if (unit.get<uint64_t>() == 0) {
                    return Fail(at + "/" + std::to_string(i), "a text must not contain NUL");
                }
                units += static_cast<char16_t>(unit.get<uint64_t>());
            }
            field = std::move(units);
            return true;
        }
        return Fail(at, "expected a string");
    }

    bool Name(const Json &json, const std::string &path, std::u16string &name,
              std::set<std::u16string> &siblings)
    {
        if (!Text(json, path, "name", name)) {
            return false;
        }
        if (name.empty()) {
            return Fail(path + "/name", "a name must not be empty");
        }
        if (name.find(u'.') != std::u16string::npos) {
            return Fail(path + "/name", "a name must not contain \".\"");
        }
        if (name.find_first_of(u"+#/") != std::u16string::npos) {
            warnings.push_back(path + "/name: \"" + ToUtf8(name) +
                               "\" contains +, # or /, which the MQTT bridge escapes in topics");
        }
        if (!siblings.insert(FoldedKey(name)).second) {
            std::string message = "\"";
            message += ToUtf8(name);
            message += "\" equals the name of an earlier sibling ignoring case";
            return Fail(path + "/name", message);
        }
        return true;
    }

    bool Port(const Json &json, const std::string &path, OPort &port)
    {
        return Object(json, path,
                      {"name", "portOption", "baudRate", "dataBits", "parity", "flowControl",
                       "lineOption"}) &&
               Text(json, path, "name", port.name) &&
               Integer(json, path, "portOption", port.portOption, INT32_MIN, INT32_MAX) &&
               Integer(json, path, "baudRate", port.baudRate, 1, UINT32_MAX) &&
               Integer(json, path, "dataBits", port.dataBits, 7, 8) &&
               Integer(json, path, "parity", port.parity, 0, 4, kParities) &&
               Integer(json, path, "flowControl", port.flowControl, 0, 1, kFlowControls) &&
               Integer(json, path, "lineOption", port.lineOption, 0, 0xFFFF);
    }

    // The tag options: `byteOrder` by number or by the name of the whole
    // order, which must agree with the device's word order; `bit` null for none.
    bool Options(const Json &json, const std::string &path, OModbusTag &tag, uint16_t swapWords)
    {
        auto order = json.find("byteOrder");
        if (order != json.end() && order->is_string()) {
            const std::string &text = order->get_ref<const std::string &>();
            if (!Integer(json, path, "byteOrder", tag.byteOrder, 0, 1, kByteOrders)) {
                return false;
            }
            if (text != ByteOrderName(tag.byteOrder, swapWords)) {
                return Fail(path + "/byteOrder",
                            "\"" + text + "\" does not fit the device's swapWords " +
                                std::to_string(swapWords) + ", which gives " +
                                ByteOrderName(0, swapWords) + " or " + ByteOrderName(1, swapWords));
            }
        } else if (!Integer(json, path, "byteOrder", tag.byteOrder, 0, 1)) {
            return false;
        }
        auto bit = json.find("bit");
        if (bit != json.end() && bit->is_null()) {
            tag.bit = OModbusTag::kNoBit;
        } else if (!Integer(json, path, "bit", tag.bit, 0, 15)) {
            return false;
        }
        auto readOnly = json.find("readOnly");
        if (readOnly != json.end() && readOnly->is_boolean()) {
            tag.readOnly = readOnly->get<bool>() ? 1 : 0;
            return true;
        }
        return Integer(json, path, "readOnly", tag.readOnly, 0, 1);
    }

    bool Tag(const Json &json, const std::string &path, OModbusTag &tag,
             std::set<std::u16string> &siblings, const ODevice *device)
    {
        if (!Object(json, path,
                    {"name", "description", "analog", "dataType", "simEnabled", "registerType",
                     "address", "length", "simKind", "byteOrder", "bit", "readOnly",
                     "analogData"}) ||
            !Name(json, path, tag.name, siblings) ||
            !Text(json, path, "description", tag.description) ||
            !Flag(json, path, "analog", tag.analog) ||
            !Integer(json, path, "dataType", tag.dataType, 0, 0xFFFF, kDataTypes) ||
            !Flag(json, path, "simEnabled", tag.simEnabled) ||
            !Integer(json, path, "registerType", tag.registerType, 0, 3, kRegisterTypes) ||
            !Integer(json, path, "address", tag.address, 0, 0xFFFF) ||
            !Integer(json, path, "length", tag.length, 0, 0xFFFF) ||
            !Integer(json, path, "simKind", tag.simKind, 0, 0xFFFF, kSimKinds) ||
            !Options(json, path, tag, device ? device->params.swapWords : 0)) {
            return false;
        }
        // The loader converts the empty value to the data type; a type that
        // no conversion reaches would make the file unreadable.
        VARIANT probe;
        VariantInit(&probe);
        HRESULT converted = VariantChangeType(&probe, &probe, 0, tag.dataType);
        VariantClear(&probe);
        if (FAILED(converted)) {
            return Fail(path + "/dataType", "no value of this type can be made");
        }
        auto found = json.find("analogData");
        if (found != json.end() && !AnalogData(*found, path + "/analogData", *tag.analogData)) {
            return false;
        }
        // A simulated device reads no registers; every other tag's layout
        // must be one that the Modbus master decodes exactly.
        if (!(device && device->simulate)) {
            if (auto fault = CheckLayout(tag)) {
                return Fail(path + "/" + fault->field, fault->what);
            }
        }
        return true;
    }

    bool AnalogData(const Json &json, const std::string &at, OAnalogData &a)
    {
        const Json *found = &json;
        return Object(*found, at,
                      {"extraValue1", "euLow", "euHigh", "rawLow", "rawHigh", "extraText",
                       "extraValue2", "extraValue3", "flags"}) &&
               Double(*found, at, "extraValue1", a.extraValue1) &&
               Double(*found, at, "euLow", a.euLow) && Double(*found, at, "euHigh", a.euHigh) &&
               Double(*found, at, "rawLow", a.rawLow) && Double(*found, at, "rawHigh", a.rawHigh) &&
               Text(*found, at, "extraText", a.extraText) &&
               Double(*found, at, "extraValue2", a.extraValue2) &&
               Double(*found, at, "extraValue3", a.extraValue3) &&
               Integer(*found, at, "flags", a.flags, 0, 0xFFFF);
    }

    bool Params(const Json &json, const std::string &path, ODeviceParams &p)
    {
        if (!Object(
                json, path,
                {"portName", "address", "timeout", "paramOption1", "swapWords", "paramOption2"}) ||
            !Text(json, path, "portName", p.portName) ||
            !Integer(json, path, "address", p.address, 1, 247) ||
            !Integer(json, path, "timeout", p.timeout, 1, 60000) ||
            !Integer(json, path, "paramOption1", p.paramOption1, 0, 0xFFFF) ||
            !Integer(json, path, "swapWords", p.swapWords, 0, 1) ||
            !Integer(json, path, "paramOption2", p.paramOption2, 0, 0xFFFF)) {
            return false;
        }
        return true;
    }

    // `level` is 0 for the root, 1 for a device.
    bool Group(const Json &json, const std::string &path, OTagGroup &group, unsigned level,
               const CDoc &doc, std::set<std::u16string> *siblings)
    {
        if (level > kMaxGroupDepth) {
            return Fail(path,
                        "groups nest deeper than " + std::to_string(kMaxGroupDepth) + " levels");
        }
        auto *device = dynamic_cast<ODevice *>(&group);
        bool ok = device ? Object(json, path,
                                  {"name", "description", "groupOption", "deviceOption", "simulate",
                                   "params", "tags", "subgroups"})
                         : Object(json, path,
                                  {"name", "description", "groupOption", "tags", "subgroups"});
        ok = ok &&
             (siblings ? Name(json, path, group.name, *siblings)
                       : Text(json, path, "name", group.name)) &&
             Text(json, path, "description", group.description) &&
             Integer(json, path, "groupOption", group.groupOption, 0, 0xFFFF);
        if (ok && device && FoldedKey(device->name) == FoldedKey(u"_Diagnostics")) {
            return Fail(path + "/name", "\"" + std::string(kDiagnosticsBranch) +
                                            "\" is the branch of the devices' diagnostics");
        }
        if (ok && device) {
            ok = Integer(json, path, "deviceOption", device->deviceOption, INT32_MIN, INT32_MAX) &&
                 Flag(json, path, "simulate", device->simulate);
            auto params = json.find("params");
            if (ok && params != json.end()) {
                ok = Params(*params, path + "/params", device->params);
            }
            if (ok) {
                for (const auto &port : doc.ports) {
                    if (port->name == device->params.portName) {
                        device->params.port = port.get();
                    }
                }
                if (!device->params.port) {
                    return Fail(path + (params != json.end() ? "/params/portName" : ""),
                                "port \"" + ToUtf8(device->params.portName) +
                                    "\" is none of the ports (names compare exactly)");
                }
            }
        }
        if (!ok) {
            return false;
        }
        std::set<std::u16string> tagNames;
        if (!List(json, path, "tags", [&](const Json &item, const std::string &at) {
                auto tag = std::make_unique<OModbusTag>();
                if (!Tag(item, at, *tag, tagNames, group.GetDevice())) {
                    return false;
                }
                group.tags.push_back(std::move(tag));
                return true;
            })) {
            return false;
        }
        std::set<std::u16string> groupNames;
        return List(json, path, "subgroups", [&](const Json &item, const std::string &at) {
            std::unique_ptr<OTagGroup> child;
            if (level == 0) {
                child = std::make_unique<ODevice>();
            } else {
                child = std::make_unique<OTagGroup>();
            }
            child->parent = &group;
            if (!Group(item, at, *child, level + 1, doc, &groupNames)) {
                return false;
            }
            group.subgroups.push_back(std::move(child));
            return true;
        });
    }

    template <class Element>
    bool List(const Json &json, const std::string &path, const char *key, Element element)
    {
        auto found = json.find(key);
        if (found == json.end()) {
            return true;
        }
        std::string at = path + "/" + key;
        if (!found->is_array()) {
            return Fail(at, "expected an array");
        }
        for (size_t i = 0; i < found->size(); ++i) {
            if (!element((*found)[i], at + "/" + std::to_string(i))) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

Json DumpDocument(const CDoc &doc)
{
    Json json;
    json["schema"] = doc.schema;
    json["headerWord"] = doc.headerWord;
    Json ports = Json::array();
    for (const auto &port : doc.ports) {
        Json p;
        p["name"] = DumpText(port->name);
        p["portOption"] = port->portOption;
        p["baudRate"] = port->baudRate;
        p["dataBits"] = port->dataBits;
        p["parity"] = NameOf(port->parity, kParities);
        p["flowControl"] = NameOf(port->flowControl, kFlowControls);
        p["lineOption"] = port->lineOption;
        ports.push_back(std::move(p));
    }
    json["ports"] = std::move(ports);
    json["root"] = DumpGroup(doc.root, AnyTagUsesOptions(doc.root), 0);
    json["schema2Text"] = DumpText(doc.schema2Text);
    json["schema3Text"] = DumpText(doc.schema3Text);
    return json;
}

bool BuildDocument(const Json &json, CDoc &doc, std::string &error,
                   std::vector<std::string> *warnings)
{
    Builder b;
    // "schema" is what a dump read, one of the schemas the loader knows; the
    // writer always writes the current one.
    uint16_t schema = CDoc::kSchema;
    bool ok = b.Object(json, "",
                       {"schema", "headerWord", "ports", "root", "schema2Text", "schema3Text"}) &&
              b.Integer(json, "", "schema", schema, 1, CDoc::kSchema) &&
              b.Integer(json, "", "headerWord", doc.headerWord, 0, 0xFFFF) &&
              b.List(json, "", "ports",
                     [&](const Json &item, const std::string &at) {
                         auto port = std::make_unique<OPort>();
                         if (!b.Port(item, at, *port)) {
                             return false;
                         }
                         doc.ports.push_back(std::move(port));
                         return true;
                     }) &&
              b.Text(json, "", "schema2Text", doc.schema2Text) &&
              b.Text(json, "", "schema3Text", doc.schema3Text);
    if (ok) {
        auto root = json.find("root");
        if (root != json.end()) {
            ok = b.Group(*root, "/root", doc.root, 0, doc, nullptr);
        }
    }
    if (ok) {
        ResolveTagDevices(doc.root);
    }
    error = b.error;
    if (warnings) {
        *warnings = std::move(b.warnings);
    }
    return ok;
}

} // namespace quenlor::tdb
