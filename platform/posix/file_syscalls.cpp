#include "platform/posix/file_syscalls.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace quenlor::platform::posix {

namespace {

const FileSyscalls systemCalls = {::write, ::fsync, ::close, ::rename, ::unlink};

std::atomic<const FileSyscalls *> installedCalls{nullptr};

} // namespace

const FileSyscalls &SystemFileSyscalls()
{
    return systemCalls;
}

const FileSyscalls &CurrentFileSyscalls()
{
    const FileSyscalls *calls = installedCalls.load(std::memory_order_acquire);
    return calls ? *calls : systemCalls;
}

void SetFileSyscallsForTesting(const FileSyscalls *table)
{
    installedCalls.store(table, std::memory_order_release);
}

} // namespace quenlor::platform::posix
