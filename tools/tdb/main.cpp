// quenlor-tdb: writes and reads the configuration files of the tag
// database. People write a plant as JSON; `build` turns it into the binary
// file that the server loads, `dump` shows a file as JSON and `new` writes
// the document that the server's new makes. `import` turns a register map
// (CSV) into the JSON of one device and `export` writes one back.
//
// Exit status: 0 done, 1 input refused (a bad JSON or file), 2 usage error.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/text.h"
#include "platform/files.h"
#include "quenlor_version.h"
#include "tagdb/doc.h"
#include "tools/tdb/json_model.h"
#include "tools/tdb/json_reader.h"
#include "tools/tdb/register_map.h"

namespace {

using quenlor::CDoc;
using quenlor::tdb::Json;

constexpr int kRefused = 1;
constexpr int kUsage = 2;

int Refuse(const std::string &message)
{
    std::cerr << "quenlor-tdb: " << message << "\n";
    return kRefused;
}

// `status`, or 1 with the reason when what went to standard output cannot
// be written.
int Written(int status)
{
    std::cout.flush();
    return std::cout.good()
               ? status
               : Refuse(std::string("cannot write the output: ") + std::strerror(errno));
}

int New(const std::string &path)
{
    CDoc doc;
    std::vector<uint8_t> bytes;
    if (!doc.OnNewDocument() || !doc.WriteArchive(bytes)) {
        return Refuse("the new document cannot be made");
    }
    std::string error;
    return quenlor::platform::WriteWholeFile(path, bytes, error) ? 0 : Refuse(error);
}

int Dump(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (std::string error; !quenlor::platform::ReadRegularFile(path, bytes, error)) {
        return Refuse(error);
    }
    // The file as it is: no ports are added as an open would.
    CDoc doc;
    if (!doc.ReadArchive(bytes)) {
        return Refuse(path + ": not a valid configuration file");
    }
    std::cout << quenlor::tdb::DumpDocument(doc).dump(2) << "\n";
    return Written(0);
}

int Build(const std::string &input, const std::string &output)
{
    std::vector<uint8_t> text;
    std::string error;
    if (!quenlor::platform::ReadRegularFile(input, text, error)) {
        return Refuse(error);
    }
    Json json;
    if (!quenlor::tdb::ReadJson(
            std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), json,
            error)) {
        return Refuse(input + ": " + error);
    }
    CDoc doc;
    std::vector<std::string> warnings;
    if (!quenlor::tdb::BuildDocument(json, doc, error, &warnings)) {
        return Refuse(input + ": " + error);
    }
    for (const std::string &warning : warnings) {
        std::cerr << "quenlor-tdb: warning: " << input << ": " << warning << "\n";
    }
    std::vector<uint8_t> bytes;
    if (!doc.WriteArchive(bytes)) {
        return Refuse(input + ": the tree cannot be written");
    }
    if (!quenlor::platform::WriteWholeFile(output, bytes, error)) {
        return Refuse(error);
    }
    return 0;
}

int Import(const std::string &input, const quenlor::tdb::ImportTarget &target,
           const std::string &output)
{
    std::vector<uint8_t> text;
    std::string error;
    if (!quenlor::platform::ReadRegularFile(input, text, error)) {
        return Refuse(error);
    }
    Json json;
    if (!quenlor::tdb::ImportRegisterMap(
            std::string_view(reinterpret_cast<const char *>(text.data()), text.size()), target,
            json, error)) {
        return Refuse(input + ": " + error);
    }
    const std::string dumped = json.dump(2) + "\n";
    std::vector<uint8_t> bytes(dumped.begin(), dumped.end());
    return quenlor::platform::WriteWholeFile(output, bytes, error) ? 0 : Refuse(error);
}

int Export(const std::string &path, const std::string &deviceName)
{
    std::vector<uint8_t> bytes;
    if (std::string error; !quenlor::platform::ReadRegularFile(path, bytes, error)) {
        return Refuse(error);
    }
    CDoc doc;
    if (!doc.ReadArchive(bytes)) {
        return Refuse(path + ": not a valid configuration file");
    }
    const quenlor::ODevice *device = nullptr;
    for (const auto &group : doc.root.subgroups) {
        if (deviceName.empty() ? doc.root.subgroups.size() == 1
                               : quenlor::ToUtf8(group->name) == deviceName) {
            device = dynamic_cast<const quenlor::ODevice *>(group.get());
        }
    }
    if (!device) {
        return Refuse(deviceName.empty()
                          ? path + ": the file has " + std::to_string(doc.root.subgroups.size()) +
                                " devices; name one with --device"
                          : path + ": no device \"" + deviceName + "\"");
    }
    std::cout << quenlor::tdb::ExportRegisterMap(*device);
    std::cout.flush();
    return std::cout.good() ? 0 : Refuse("cannot write the standard output");
}

} // namespace

int main(int argc, char **argv)
{
    quenlor::platform::ReportFileSizeLimitAsError();
    CLI::App app{"Writes and reads Quenlor tag database files.", "quenlor-tdb"};
    app.set_version_flag("--version", "quenlor-tdb " QUENLOR_VERSION_TEXT);
    app.require_subcommand(1);

    std::string newPath;
    CLI::App *newCommand = app.add_subcommand("new", "Write the document that new makes.");
    newCommand->add_option("FILE", newPath, "configuration file to write")->required();

    std::string dumpPath;
    CLI::App *dumpCommand = app.add_subcommand("dump", "Print a configuration file as JSON.");
    dumpCommand->add_option("FILE", dumpPath, "configuration file to read")->required();

    std::string jsonPath;
    std::string outputPath;
    CLI::App *buildCommand =
        app.add_subcommand("build", "Write the configuration file of a JSON description.");
    buildCommand->add_option("JSON", jsonPath, "JSON description to read")->required();
    buildCommand->add_option("-o,--output", outputPath, "configuration file to write")->required();

    std::string csvPath;
    std::string importOutput;
    quenlor::tdb::ImportTarget target;
    CLI::App *importCommand = app.add_subcommand(
        "import", "Write the JSON description of one device from its register map (CSV).");
    importCommand->add_option("CSV", csvPath, "register map to read")->required();
    importCommand->add_option("--device", target.device, "name of the device")->required();
    importCommand->add_option("--port", target.port, "port of the device, COMn")->required();
    importCommand->add_option("--slave", target.slave, "slave address (default 1)")
        ->check(CLI::Range(1, 247));
    importCommand->add_option("-o,--output", importOutput, "JSON description to write")->required();

    std::string exportPath;
    std::string exportDevice;
    bool exportCsv = false;
    CLI::App *exportCommand =
        app.add_subcommand("export", "Print the register map (CSV) of a device of a file.");
    exportCommand->add_option("FILE", exportPath, "configuration file to read")->required();
    exportCommand->add_flag("--csv", exportCsv, "as CSV")->required();
    exportCommand->add_option("--device", exportDevice,
                              "the device, when the file has more than one");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return Written(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return Written(app.exit(e));
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kUsage;
    }

    try {
        if (*newCommand) {
            return New(newPath);
        }
        if (*dumpCommand) {
            return Dump(dumpPath);
        }
        if (*importCommand) {
            return Import(csvPath, target, importOutput);
        }
        if (*exportCommand) {
            return Export(exportPath, exportDevice);
        }
        return Build(jsonPath, outputPath);
    } catch (const std::bad_alloc &) {
        return Refuse("out of memory");
    } catch (const Json::exception &e) {
        return Refuse(e.what());
    }
}
