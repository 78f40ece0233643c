#include "platform/posix/serial_syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/syscall_seam.h"

namespace quenlor::platform::posix {

namespace {

int OpenFile(const char *path, int flags)
{
    return ::open(path, flags);
}
int IoctlNoArgument(int fd, unsigned long request)
{
    return ::ioctl(fd, request);
}

const SerialSyscalls systemCalls = {
    OpenFile,    ::close,   ::fstat, ::flock, IoctlNoArgument, ::tcgetattr,
    ::tcsetattr, ::tcflush, ::read,  ::write, ::poll,          ::clock_gettime,
};

SyscallSeam<SerialSyscalls> seam(systemCalls);

} // namespace

const SerialSyscalls &SystemSerialSyscalls()
{
    return seam.System();
}

const SerialSyscalls &CurrentSerialSyscalls()
{
    return seam.Current();
}

void SetSerialSyscallsForTesting(const SerialSyscalls *table)
{
    seam.Install(table);
}

} // namespace quenlor::platform::posix
