// quenlor-tdb: writes and reads the configuration files of the tag
// database. People write a plant as JSON; `build` turns it into the binary
// file that the server loads, `dump` shows a file as JSON and `new` writes
// the document that the server's new makes.
//
// Exit status: 0 done, 1 input refused (a bad JSON or file), 2 usage error.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/text.h"
#include "platform/files.h"
#include "tagdb/doc.h"
#include "tools/tdb/json_model.h"
#include "tools/tdb/json_reader.h"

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
    return std::cout.good() ? 0 : Refuse("cannot write the standard output");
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

} // namespace

int main(int argc, char **argv)
{
    quenlor::platform::ReportFileSizeLimitAsError();
    CLI::App app{"Writes and reads Quenlor tag database files.", "quenlor-tdb"};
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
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
        return Build(jsonPath, outputPath);
    } catch (const std::bad_alloc &) {
        return Refuse("out of memory");
    } catch (const Json::exception &e) {
        return Refuse(e.what());
    }
}
