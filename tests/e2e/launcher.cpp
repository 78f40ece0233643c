// Sets the stage for the C client: a libmodbus slave on a pseudo-terminal,
// a configuration file with that device and a simulated one, the port map
// and the settings in the registry that QUENLOR_REGISTRY names; then runs
// the client as a child process and checks in the slave what it wrote.
//
// Arguments: client program, module path, work folder.
#include <cstdio>
#include <string>

#include "common/text.h"
#include "tagdb/doc.h"
#include "tests/fixtures/stage.h"

using namespace quenlor;
using testing::AddStageTag;

namespace {

bool WriteConfiguration(const std::string &path)
{
    CDoc doc;
    ODevice &plc = testing::AddStagePlc(doc, 200);
    AddStageTag(plc, u"Setpoint", kRegOutput, 5, VT_I2);
    AddStageTag(plc, u"Valve", kCoilOutput, 2, VT_BOOL);
    AddStageTag(plc, u"Spare", kRegOutput, 6, VT_I2);
    testing::AddStageSim(doc);
    return doc.OnSaveDocument(ToUtf16(path));
}

} // namespace

int main(int argc, char **argv)
{
    if (!testing::StartLauncher(argc, argv)) {
        return 2;
    }

    testing::StageSlave stage;
    testing::ModbusSlave &slave = stage.slave;
    slave.SetHolding(5, 1234);
    slave.SetCoil(2, true);
    if (!stage.Start()) {
        return 1;
    }

    std::string configuration = std::string(argv[3]) + "/e2e.tdb";
    if (!WriteConfiguration(configuration) ||
        !testing::PointModuleAt(stage.pty.SlavePath(), configuration)) {
        std::fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }

    int failures = testing::RunClient(argv[1], argv[2]) ? 0 : 1;
    slave.Stop();
    failures += testing::CheckStageWrites(slave);
    return failures == 0 ? 0 : 1;
}
