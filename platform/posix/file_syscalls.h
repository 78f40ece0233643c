// The system calls with which posix/files.cpp writes and replaces a file,
// behind one table.
//
// WriteWholeFile writes, flushes, closes, renames and removes its temporary
// file through the table in force, so tests can make a write short, be
// interrupted (EINTR), find the disk full or have the rename refused
// without a misbehaving file system. The table is process-wide; install a
// test table only while no file is written on another thread.
#pragma once

#include <sys/types.h>

#include "platform/posix/syscall_seam.h"

namespace quenlor::platform::posix {

struct FileSyscalls {
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*unlink)(const char *path);
};

// The real calls (System), the table in force (Current: the real calls
// unless a test installed another) and the test's Install.
SyscallSeam<FileSyscalls> &FileSyscallSeam();

} // namespace quenlor::platform::posix
