/*
 * Loops over pread and pwrite until a whole span has moved, so threads sharing a descriptor never
 * disturb its file position; the clock and processor helpers stand alone and keep no state between
 * calls.
 */
#include "platform/file_stat.h"

#include <cerrno>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace quarnel::platform {

Result<size_t> read_at(const Fd& file, uint64_t offset, std::span<char> into)
{
    size_t done = 0;
    while (done < into.size()) {
        // Pointer, length and offset all move by what is done: after 3 of 10 bytes at offset 100,
        // the next call asks for 7 at 103.
        const ssize_t n = ::pread(file.get(), into.data() + done, into.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("read", errno));
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    return done;
}

Result<void> write_all_at(const Fd& file, uint64_t offset, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(file.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(Error::from_errno("write", errno));
        }
        done += size_t(n);
    }
    return {};
}

int64_t file_clock_ns()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

unsigned processor_count()
{
    // The calling thread's affinity, not every online processor: a run pinned to two cores (a
    // CI machine's share, `taskset`) must not start a thread for each of the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        if (const int n = CPU_COUNT(&set); n > 0)
            return static_cast<unsigned>(n);
    // Reached when the affinity call fails, as it can where the kernel's processor mask is larger
    // than cpu_set_t; the library may answer 0 for "unknown".
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace quarnel::platform
