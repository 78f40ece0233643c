#include "platform/serial_line.h"

#include <mutex>
#include <utility>

#include "platform/os.h"

namespace quenlor::platform {

namespace {

std::mutex openerMutex;
SerialLineOpener &InstalledOpener()
{
    static SerialLineOpener opener;
    return opener;
}

} // namespace

std::unique_ptr<SerialLine> OpenSerialLine(std::u16string_view name, std::string *error)
{
    SerialLineOpener opener;
    {
        std::lock_guard<std::mutex> guard(openerMutex);
        opener = InstalledOpener();
    }
    if (opener) {
        std::unique_ptr<SerialLine> line = opener(name);
        if (!line && error) {
            *error = "refused by the test opener";
        }
        return line;
    }
    return os::OpenSystemSerialLine(name, error);
}

void SetSerialLineOpenerForTesting(SerialLineOpener opener)
{
    std::lock_guard<std::mutex> guard(openerMutex);
    InstalledOpener() = std::move(opener);
}

} // namespace quenlor::platform
