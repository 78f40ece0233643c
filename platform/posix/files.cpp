// The POSIX files of platform/files.h: open(2) without waiting, mkstemp,
// fsync and rename (the calls that write through posix/file_syscalls.h).
#include "platform/files.h"

#include "platform/posix/file_syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace quenlor::platform {

bool ReadRegularFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    bool regular = S_ISREG(st.st_mode);
    bytes.clear();
    ssize_t n = 0;
    while (regular) {
        uint8_t buffer[65536];
        n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int readError = errno;
    ::close(fd);
    if (!regular) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    if (n < 0) {
        error = "cannot read " + path + ": " + std::strerror(readError);
        return false;
    }
    return true;
}

namespace {

// 0 or the errno of the failure.
int WriteWhole(const posix::FileSyscalls &calls, int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO; // a write that makes no progress would loop
        }
        done += static_cast<size_t>(n);
    }
    return calls.fsync(fd) == 0 ? 0 : errno;
}

} // namespace

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    const posix::FileSyscalls &calls = posix::FileSyscallSeam().Current();
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write " + path + ": not a regular file";
            return false;
        }
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int failure = ::fchmod(fd, mode) == 0 ? WriteWhole(calls, fd, bytes) : errno;
    if (calls.close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && calls.rename(temp.c_str(), path.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        calls.unlink(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

void ReportFileSizeLimitAsError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace quenlor::platform
