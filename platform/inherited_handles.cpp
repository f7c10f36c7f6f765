// platform/inherited_handles.cpp: pidfds and pipes inherited across execve.
#include "platform/inherited_handles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarnel::platform {
namespace {

// The "Pid:" line of a pidfd's fdinfo: none when the descriptor is no pidfd.
std::optional<long> pidfd_pid(int fd) {
    std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    // The "e" opens it close-on-exec, so a program started meanwhile on another thread does not
    // inherit it.
    FILE* info = std::fopen(path.c_str(), "re");
    if (!info)
        return std::nullopt;
    char line[256];
    std::optional<long> pid;
    while (std::fgets(line, sizeof line, info))
        if (std::strncmp(line, "Pid:", 4) == 0)
            pid = std::strtol(line + 4, nullptr, 10);
    std::fclose(info);
    return pid;
}

// Signal 0 delivers nothing and only tests whether the process can be signalled.
bool pidfd_signal(int fd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
}

} // namespace

InheritedHandle inherited_handle_classify(int fd) {
    InheritedHandle handle{fd, InheritedKind::Skip, 0};
    // Also covers negative numbers, so -1 never reaches fstat.
    if (fd <= STDERR_FILENO)
        return handle;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        handle.kind = InheritedKind::Other;
        return handle;
    }
    if (S_ISFIFO(st.st_mode)) {
        handle.kind = InheritedKind::Pipe;
        return handle;
    }
    if (auto pid = pidfd_pid(fd)) {
        handle.kind = InheritedKind::Process;
        // The kernel prints -1 for a reaped process; that still marks a pidfd, but the pid becomes
        // 0 and matches no group above 1.
        handle.pid = *pid > 0 ? uint32_t(*pid) : 0;
        return handle;
    }
    handle.kind = InheritedKind::Other;
    return handle;
}

// The flags are read first so that any others survive; on a closed descriptor F_GETFD fails and
// nothing is set.
void inherited_handle_keep(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Answers -1 with errno set on failure. The kernel makes a pidfd close-on-exec, so that flag must
// be cleared before an execve meant to pass it on.
int pidfd_for(uint32_t pid) {
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
}

// Pipes and pidfds are closed as they are met, so the numbers in `fds` must not be used
// afterwards. A group must exceed 1 because kill(0) would reach the caller's own group and
// kill(-1) every process it may signal.
size_t handed_jobs_end(std::span<const HandedJob> jobs) {
    size_t ended = 0;
    for (const HandedJob& job : jobs) {
        bool signalled = false;
        for (int fd : job.fds) {
            InheritedHandle handle = inherited_handle_classify(fd);
            if (handle.kind == InheritedKind::Pipe) {
                ::close(fd);
            } else if (handle.kind == InheritedKind::Process) {
                // The pidfd says which process this is; the group is signalled only while its
                // leader is known alive through it (signal 0), so the group id is still the job's.
                if (handle.pid != 0 && handle.pid == job.group && job.group > 1 && pidfd_signal(fd, 0)) {
                    ::kill(-pid_t(job.group), SIGKILL);
                    // Reaches the leader itself even if the group kill failed.
                    pidfd_signal(fd, SIGKILL);
                    signalled = true;
                }
                ::close(fd);
            }
        }
        // Adds 0 or 1, so a job with two matching pidfds counts once.
        ended += signalled;
    }
    return ended;
}

// Applies the same test as handed_jobs_end but sends no real signal and closes nothing, so the
// descriptors stay open for the caller.
std::optional<uint32_t> handed_job_root(const HandedJob& job) {
    if (job.group <= 1)
        return std::nullopt;
    for (int fd : job.fds) {
        const InheritedHandle handle = inherited_handle_classify(fd);
        if (handle.kind == InheritedKind::Process && handle.pid == job.group && pidfd_signal(fd, 0))
            return job.group;
    }
    return std::nullopt;
}

} // namespace quarnel::platform
