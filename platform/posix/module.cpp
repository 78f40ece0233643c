#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "common/text.h"
#include "platform/module.h"
#include "platform/os.h"

namespace quenlor::platform {

std::u16string ModuleFileName(const void *address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return {};
    }
    // dli_fname is the name the loader was given, possibly relative or a link.
    char *resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::u16string path = ToUtf16(resolved);
    free(resolved);
    return path;
}

// A shared library here has no resource section: the texts are constants.
std::u16string_view LoadStringResource(uint32_t id)
{
    switch (id) {
    case kIdsServerDescription:
        return u"Halmbrook in-process Modbus OPC Server";
    case kIdsSimulatedText:
        return u"Testing String Data Type!!!";
    default:
        return {};
    }
}

namespace os {

int ShowSystemMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t)
{
    std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    return kIdOk;
}

} // namespace os
} // namespace quenlor::platform
