// The POSIX files of platform/files.h: open(2) without waiting, exclusive
// creation of a temporary file, fsync and rename (the calls that write
// through posix/file_syscalls.h).
#include "platform/files.h"

#include "platform/posix/file_syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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

namespace {

// Creates a new temporary file beside `path` with `mode` (which the kernel
// reduces by the process's umask, as for every new file); its descriptor,
// or -1 with errno set. The name is `path`, a dot and a unique suffix.
int CreateTemporary(const std::string &path, mode_t mode, std::string &temp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%lx", static_cast<long>(::getpid()),
                      counter.fetch_add(1),
                      static_cast<unsigned long>(
                          std::chrono::steady_clock::now().time_since_epoch().count()));
        temp = path + suffix;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error)
{
    // A replaced file keeps its own permissions (set exactly with fchmod,
    // which no umask reduces); a new one gets those of any new file. The
    // process-wide umask is never changed: other threads may be creating
    // files meanwhile.
    const posix::FileSyscalls &calls = posix::FileSyscallSeam().Current();
    struct stat st {};
    bool replacing = false;
    mode_t mode = 0666;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write " + path + ": not a regular file";
            return false;
        }
        replacing = true;
        mode = st.st_mode & 07777;
    }
    std::string temp;
    int fd = CreateTemporary(path, replacing ? 0600 : mode, temp);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    int failure = !replacing || ::fchmod(fd, mode) == 0 ? WriteWhole(calls, fd, bytes) : errno;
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
