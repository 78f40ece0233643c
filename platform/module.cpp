#include "platform/module.h"

#include <mutex>
#include <utility>

#include "platform/os.h"

namespace quenlor::platform {

namespace {

std::mutex hookMutex;
MessageBoxHook &InstalledHook()
{
    static MessageBoxHook hook;
    return hook;
}

} // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard<std::mutex> guard(hookMutex);
    return std::exchange(InstalledHook(), std::move(hook));
}

int ShowMessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type)
{
    MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> guard(hookMutex);
        hook = InstalledHook();
    }
    // Called outside the lock: a hook may itself show or capture messages.
    if (hook) {
        return hook(text, caption, type);
    }
    return os::ShowSystemMessageBox(text, caption, type);
}

} // namespace quenlor::platform
