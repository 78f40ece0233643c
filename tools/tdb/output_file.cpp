/*
 * Replaces a file through a temporary one: WriteOutput picks the mode, has WriteWhole fill the
 * temporary, and renames it only if each earlier step succeeded.
 */
#include "tools/tdb/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenlor::tdb {

namespace {

// 0 or the errno of the failure.
int WriteWhole(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may be short: if 4096 of 10000 bytes go through, the next call asks for the
        // remaining 5904.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO; // a write that makes no progress would loop
        }
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

} // namespace

bool WriteOutput(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write " + path + ": not a regular file";
            return false;
        }
        // Drops the file-type bits: 0100644 becomes 0644.
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp = path + ".XXXXXX";
    // Fills in the X's in place, so `temp` then holds the real name for rename and unlink.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file as 0600, so the mode must be set explicitly.
    int failure = ::fchmod(fd, mode) == 0 ? WriteWhole(fd, bytes) : errno;
    // Closes even after a failure, but keeps the first error.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

} // namespace quenlor::tdb
