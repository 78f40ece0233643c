// What the launchers of the end-to-end clients share: tags for the
// configuration they write, the registry text values that point the module
// at it and at the pseudo-terminal, and running the client as a child
// process. Used from the launcher's one thread.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/com_api.h"
#include "common/reg_api.h"
#include "common/text.h"
#include "tagdb/doc.h"
#include "tests/fixtures/temp_registry.h"

namespace quenlor::testing {

inline OModbusTag *AddStageTag(OTagGroup &group, const char16_t *name, uint32_t type,
                               uint16_t address, VARTYPE dataType, uint16_t length = 1)
{
    auto tag = std::make_unique<OModbusTag>();
    tag->name = name;
    tag->registerType = type;
    tag->address = address;
    tag->dataType = dataType;
    tag->length = length;
    OModbusTag *raw = tag.get();
    group.tags.push_back(std::move(tag));
    return raw;
}

// The port map entry COM9 = `ptyPath` and the settings value that names the
// configuration file; false if either cannot be written.
inline bool PointModuleAt(const std::string &ptyPath, const std::string &configuration)
{
    return WriteRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Quenlor\\Ports", u"COM9",
                             ToUtf16(ptyPath)) == ERROR_SUCCESS &&
           WriteRegistryText(HKEY_LOCAL_MACHINE,
                             u"Software\\Halmbrook.Modbus\\Quenlor\\Recent File List", u"File1",
                             ToUtf16(configuration)) == ERROR_SUCCESS;
}

// Runs `client module` and waits for it; true if it exited with status 0.
inline bool RunClient(const char *client, const char *module)
{
    pid_t child = fork();
    if (child == 0) {
        execl(client, client, module, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        std::fprintf(stderr, "cannot run the client\n");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the client failed (status %d)\n", status);
        return false;
    }
    return true;
}

} // namespace quenlor::testing
