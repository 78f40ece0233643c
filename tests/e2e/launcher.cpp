// Sets the stage for the C client: a libmodbus slave on a pseudo-terminal,
// a configuration file with that device and a simulated one, the port map
// and the settings in the registry that QUENLOR_REGISTRY names; then runs
// the client as a child process and checks in the slave what it wrote.
//
// Arguments: client program, module path, work folder.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/text.h"
#include "tagdb/doc.h"
#include "tests/e2e/stage.h"
#include "tests/fixtures/modbus_slave.h"
#include "tests/fixtures/pty_pair.h"

using namespace quenlor;
using testing::AddStageTag;

namespace {

bool WriteConfiguration(const std::string &path)
{
    CDoc doc;
    auto port = std::make_unique<OPort>();
    port->name = u"COM9";
    doc.ports.push_back(std::move(port));

    auto plc = std::make_unique<ODevice>();
    plc->name = u"Plc";
    plc->params.portName = u"COM9";
    plc->params.timeout = 200;
    AddStageTag(*plc, u"Setpoint", kRegOutput, 5, VT_I2);
    AddStageTag(*plc, u"Valve", kCoilOutput, 2, VT_BOOL);
    AddStageTag(*plc, u"Spare", kRegOutput, 6, VT_I2);
    doc.root.subgroups.push_back(std::move(plc));

    auto sim = std::make_unique<ODevice>();
    sim->name = u"Sim";
    sim->simulate = 1;
    AddStageTag(*sim, u"Wave", kRegInput, 0, VT_R8)->simKind = kSimSine;
    doc.root.subgroups.push_back(std::move(sim));
    return doc.OnSaveDocument(ToUtf16(path));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s client module folder\n", argv[0]);
        return 2;
    }
    const char *registry = std::getenv("QUENLOR_REGISTRY");
    if (registry == nullptr) {
        std::fprintf(stderr, "QUENLOR_REGISTRY is not set\n");
        return 2;
    }
    std::remove(registry); // a fresh registry for every run

    testing::PtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    testing::ModbusSlave slave(pty.MasterFd());
    slave.SetHolding(5, 1234);
    slave.SetCoil(2, true);
    if (!slave.Start()) {
        std::fprintf(stderr, "the slave did not start\n");
        return 1;
    }

    std::string configuration = std::string(argv[3]) + "/e2e.tdb";
    if (!WriteConfiguration(configuration) ||
        !testing::PointModuleAt(pty.SlavePath(), configuration)) {
        std::fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }

    int failures = testing::RunClient(argv[1], argv[2]) ? 0 : 1;
    slave.Stop();
    if (slave.Holding(5) != 4321) {
        std::fprintf(stderr, "holding register 5 is %u, not 4321\n", slave.Holding(5));
        ++failures;
    }
    if (slave.Holding(6) != 77) {
        std::fprintf(stderr, "holding register 6 is %u, not 77\n", slave.Holding(6));
        ++failures;
    }
    if (slave.Coil(2)) {
        std::fprintf(stderr, "coil 2 is still on\n");
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
