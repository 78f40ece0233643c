// Sets the stage for the exiting C client: a configuration with the
// simulated device and the settings that name it; then runs the client as
// a child process, which must exit with status 0 (a crash in the module's
// unload at the process's exit fails it).
//
// Arguments: client program, module path, work folder.
#include <cstdio>
#include <string>

#include "common/text.h"
#include "tagdb/doc.h"
#include "tests/fixtures/stage.h"

using namespace quenlor;

int main(int argc, char **argv)
{
    if (!testing::StartLauncher(argc, argv)) {
        return 2;
    }
    std::string configuration = std::string(argv[3]) + "/exit.tdb";
    CDoc doc;
    testing::AddStageSim(doc);
    if (!doc.OnSaveDocument(ToUtf16(configuration)) ||
        !testing::PointModuleAt("/dev/null", configuration)) {
        std::fprintf(stderr, "cannot write the configuration\n");
        return 1;
    }
    return testing::RunClient(argv[1], argv[2]) ? 0 : 1;
}
