#include "runtime/registry_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "runtime/registry.h"
#include "runtime/registry_format.h"

namespace quenlor::registry {

namespace {

// Anything larger is not a registry this runtime wrote.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat &st)
    {
        return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mode == o.mode &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// What one file held when the store last looked at it.
struct CacheEntry {
    bool valid = false;  // the fields below describe the file's current version
    bool exists = false; // false: no file, an empty registry
    bool malformed = false;
    FileIdentity identity;
    int fd = -1; // holds the cached inode so that no later file can take its number
    RegTree tree;

    void Reset()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = -1;
        valid = exists = malformed = false;
        tree = RegTree();
    }
};

std::mutex storeMutex;
// Both guarded by storeMutex.
std::map<std::string, CacheEntry> cache;
std::function<bool()> beforeReplaceHook;

LONG ErrorFromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return kErrorRegistryIoFailed;
    }
}

std::string ParentFolder(const std::string &file)
{
    size_t slash = file.rfind('/');
    return slash == 0 ? "/" : file.substr(0, slash);
}

int MakeFolders(const std::string &folder)
{
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string part = folder.substr(0, pos);
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                return errno;
            }
        }
    }
    return 0;
}

// The flock on "<file>.lock"; closing the descriptor releases it.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Returns 0 or the errno of the failure.
    int Acquire(const std::string &file, bool exclusive)
    {
        std::string path = file + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0 && !exclusive) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd_ < 0) {
            return errno;
        }
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                return errno;
            }
        }
        return 0;
    }

private:
    int fd_ = -1;
};

int ReadAll(int fd, off_t size, std::string &out)
{
    out.clear();
    out.reserve(static_cast<size_t>(size));
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (out.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
            return EFBIG;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

int WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

void ReportMalformed(const std::string &file, size_t line, const std::string &what)
{
    std::fprintf(stderr,
                 "quenlor registry: %s:%zu: %s; registry calls fail until the file is repaired\n",
                 file.c_str(), line, what.c_str());
}

// Marks `entry` as the refused version `st` of a file that is not regular.
LONG RefuseIrregular(const std::string &file, const struct stat &st, CacheEntry &entry)
{
    ReportMalformed(file, 0, "not a regular file");
    entry.Reset();
    entry.identity = FileIdentity::Of(st);
    entry.exists = entry.valid = entry.malformed = true;
    return ERROR_BADDB;
}

// Brings `entry` up to the file's current version.
LONG Load(const std::string &file, CacheEntry &entry)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return ErrorFromErrno(errno);
        }
        if (!entry.valid || entry.exists) {
            entry.Reset();
            entry.valid = true;
        }
        return ERROR_SUCCESS;
    }
    if (entry.valid && entry.exists && entry.identity == FileIdentity::Of(st)) {
        return entry.malformed ? ERROR_BADDB : ERROR_SUCCESS;
    }
    entry.Reset();
    if (!S_ISREG(st.st_mode)) {
        // Never opened: the open of a FIFO would wait for a writer.
        return RefuseIrregular(file, st, entry);
    }
    // Non-blocking in case the name is made a FIFO between the stat and here.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        LONG error = ErrorFromErrno(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return error;
    }
    entry.fd = fd;
    entry.identity = FileIdentity::Of(st);
    entry.exists = entry.valid = true;

    if (!S_ISREG(st.st_mode)) {
        return RefuseIrregular(file, st, entry);
    }
    std::string text;
    int error = ReadAll(fd, st.st_size, text);
    if (error == EFBIG) {
        ReportMalformed(file, 0, "the file is larger than a registry can be");
        entry.malformed = true;
        return ERROR_BADDB;
    }
    if (error != 0) {
        entry.Reset();
        return ErrorFromErrno(error);
    }
    if (auto problem = ParseRegistryText(text, entry.tree)) {
        ReportMalformed(file, problem->line, problem->message);
        entry.tree = RegTree();
        entry.malformed = true;
        return ERROR_BADDB;
    }
    return ERROR_SUCCESS;
}

// Writes the new contents beside the file and renames them over it.
LONG Replace(const std::string &file, const std::string &text, CacheEntry &entry)
{
    std::string temp = file + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    };
    if (entry.exists && ::fchmod(fd, entry.identity.mode & 07777) != 0) {
        return fail(errno);
    }
    if (int error = WriteAll(fd, text); error != 0) {
        return fail(error);
    }
    if (::fsync(fd) != 0) {
        return fail(errno);
    }
    if (beforeReplaceHook && !beforeReplaceHook()) {
        return fail(EIO);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        return fail(errno);
    }
    // Make the rename itself durable; the data is already safe either way.
    int folder = ::open(ParentFolder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        entry.Reset();
        return ERROR_SUCCESS; // written; the next call simply reloads
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
    }
    entry.fd = fd;
    entry.identity = FileIdentity::Of(st);
    entry.exists = entry.valid = true;
    entry.malformed = false;
    return ERROR_SUCCESS;
}

} // namespace

std::string RegistryFilePath()
{
    std::string path;
    if (const char *named = std::getenv("QUENLOR_REGISTRY"); named != nullptr && *named != '\0') {
        path = named;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            struct passwd entry {};
            struct passwd *found = nullptr;
            char buffer[4096];
            if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
                home = found->pw_dir;
            }
        }
        path = std::string(home != nullptr ? home : ".") + "/.quenlor/registry.reg";
    }
    if (path.front() != '/') {
        // Fixed now, so a later change of directory does not move the registry.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) {
            path = std::string(cwd) + "/" + path;
        }
    }
    return path;
}

LONG ReadRegistry(const std::string &file, const std::function<LONG(const RegTree &)> &read)
{
    std::lock_guard<std::mutex> guard(storeMutex);
    // Without a lock file (no folder yet, or a read-only one) the file is read
    // as it is: a rename never leaves a half-written file behind anyway.
    FileLock lock;
    (void)lock.Acquire(file, false);
    CacheEntry &entry = cache[file];
    if (LONG error = Load(file, entry); error != ERROR_SUCCESS) {
        return error;
    }
    return read(entry.tree);
}

LONG ChangeRegistry(const std::string &file,
                    const std::function<LONG(RegTree &, bool &changed)> &change)
{
    std::lock_guard<std::mutex> guard(storeMutex);
    FileLock lock;
    int error = lock.Acquire(file, true);
    if (error == ENOENT) {
        // The first write to a registry in a folder that does not exist yet.
        error = MakeFolders(ParentFolder(file));
        if (error == 0) {
            error = lock.Acquire(file, true);
        }
    }
    if (error != 0) {
        return ErrorFromErrno(error);
    }
    CacheEntry &entry = cache[file];
    if (LONG failure = Load(file, entry); failure != ERROR_SUCCESS) {
        return failure;
    }
    bool changed = false;
    try {
        LONG result = change(entry.tree, changed);
        if (!changed) {
            return result;
        }
        if (result == ERROR_SUCCESS) {
            result = Replace(file, FormatRegistryText(entry.tree), entry);
        }
        if (result != ERROR_SUCCESS) {
            entry.Reset(); // the tree no longer matches the file
        }
        return result;
    } catch (...) {
        entry.Reset();
        throw;
    }
}

void SetBeforeReplaceHookForTesting(std::function<bool()> hook)
{
    std::lock_guard<std::mutex> guard(storeMutex);
    beforeReplaceHook = std::move(hook);
}

} // namespace quenlor::registry
