// Sets the stage for the subscribing C client: a libmodbus slave on a
// pseudo-terminal with known registers, a configuration with that device and
// a simulated one, and the registry that QUENLOR_REGISTRY names; runs the
// client as a child process, then checks in the slave what reached the wire.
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
    AddStageTag(plc, u"Name", kRegOutput, 20, VT_BSTR, 4); // four characters, two registers
    AddStageTag(plc, u"Level", kRegInput, 7, VT_I2);
    ODevice &sim = testing::AddStageSim(doc);
    AddStageTag(sim, u"Text", kRegInput, 1, VT_BSTR, 27);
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
    slave.SetHolding(20, ('A' << 8) | 'B');
    slave.SetHolding(21, ('C' << 8) | 'D');
    slave.SetInput(7, 555);
    if (!stage.Start()) {
        return 1;
    }

    std::string configuration = std::string(argv[3]) + "/subscribe.tdb";
    if (!WriteConfiguration(configuration) ||
        !testing::PointModuleAt(stage.pty.SlavePath(), configuration)) {
        std::fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }

    int failures = testing::RunClient(argv[1], argv[2]) ? 0 : 1;
    slave.Stop();
    if (slave.Holding(5) != 4321) {
        std::fprintf(stderr, "holding register 5 is %u, not 4321\n", slave.Holding(5));
        ++failures;
    }
    // The subscription polled the slave; the one write that reached it was
    // the setpoint's (the input register's was refused before the wire).
    size_t reads = 0, writes = 0;
    for (const testing::ModbusSlave::Request &r : slave.Requests()) {
        if (r.function >= 1 && r.function <= 4) {
            ++reads;
        } else if (r.function == 6 && r.address == 5 && r.count == 4321) {
            ++writes;
        } else {
            std::fprintf(stderr, "unexpected request: function %u at %u\n", r.function, r.address);
            ++failures;
        }
    }
    if (reads < 3 || writes != 1) {
        std::fprintf(stderr, "%zu reads and %zu setpoint writes reached the slave\n", reads,
                     writes);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
