#include "platform/posix/file_syscalls.h"

#include <unistd.h>

#include <cstdio>

namespace quenlor::platform::posix {

namespace {

const FileSyscalls systemCalls = {::write, ::fsync, ::close, ::rename, ::unlink};

SyscallSeam<FileSyscalls> seam(systemCalls);

} // namespace

SyscallSeam<FileSyscalls> &FileSyscallSeam()
{
    return seam;
}

} // namespace quenlor::platform::posix
