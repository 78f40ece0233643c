// SyscallSeam<Table>: the table of system calls in force for one part of
// the POSIX layer (the serial line, file writes), which tests may replace.
//
// The seam holds the table of real calls and, while a test has installed
// one, a pointer to the test's table (not owned). Current() and Install()
// are atomic; a test installs its table only while no call of that part
// runs on another thread.
#pragma once

#include <atomic>

namespace quenlor::platform::posix {

template <class Table> class SyscallSeam {
public:
    explicit constexpr SyscallSeam(const Table &system) : system_(system) {}
    SyscallSeam(const SyscallSeam &) = delete;
    SyscallSeam &operator=(const SyscallSeam &) = delete;

    const Table &System() const { return system_; }
    const Table &Current() const
    {
        const Table *installed = installed_.load(std::memory_order_acquire);
        return installed ? *installed : system_;
    }
    // Null restores the real calls.
    void Install(const Table *table) { installed_.store(table, std::memory_order_release); }

private:
    const Table &system_;
    std::atomic<const Table *> installed_{nullptr};
};

} // namespace quenlor::platform::posix
