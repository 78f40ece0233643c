#include "com/module_lock.h"

#include <atomic>

namespace quenlor {

namespace {
std::atomic<int32_t> moduleLockCount{0};
} // namespace

void ModuleLockAdd()
{
    moduleLockCount.fetch_add(1);
}
void ModuleLockRelease()
{
    moduleLockCount.fetch_sub(1);
}
int32_t ModuleLockCount()
{
    return moduleLockCount.load();
}
void ModuleLockReset()
{
    moduleLockCount.store(0);
}

} // namespace quenlor
