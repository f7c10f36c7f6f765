#include "platform/process_tree.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quarnel::platform {

namespace {

// How long a stopped command's process group has to end on SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds TREE_TERM_GRACE{250};

// Each child leads its own group, so the group id recorded is the child's pid.
struct ProcessJobTable {
    std::mutex lock;
    std::vector<uint32_t> pids;
};

// Never destroyed: a detached supervisor thread may still release its child's entry while the
// program exits and its statics go.
ProcessJobTable& job_table()
{
    static ProcessJobTable* const table = new ProcessJobTable;
    return *table;
}

bool has_entry(uint32_t pid)
{
    auto& table = job_table();
    std::lock_guard guard(table.lock);
    return std::find(table.pids.begin(), table.pids.end(), pid) != table.pids.end();
}

// Reads /proc/PID/stat: the process's state letter and its group; false when it is gone.
bool read_stat(const char* pid_name, char& state, long& pgrp)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid_name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The command name in parentheses may hold anything; the fields follow its last ')'.
    const char* close_paren = nullptr;
    for (const char* p = buffer; *p; ++p)
        if (*p == ')')
            close_paren = p;
    if (!close_paren || close_paren[1] != ' ')
        return false;
    char* rest = const_cast<char*>(close_paren + 2);
    state = *rest;
    char* end = nullptr;
    std::strtol(rest + 2, &end, 10); // parent
    pgrp = std::strtol(end, nullptr, 10);
    return true;
}

// Whether the group has a member that is not a zombie. A zombie whose parent never reaps it
// (an orphan under a container's first process) would otherwise keep a tree alive forever.
bool group_has_live_member(uint32_t pgid)
{
    if (::killpg(static_cast<pid_t>(pgid), 0) != 0 && errno == ESRCH)
        return false;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return true;
    bool live = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char state = 0;
        long pgrp = 0;
        if (read_stat(entry->d_name, state, pgrp) && pgrp == static_cast<long>(pgid) && state != 'Z' &&
            state != 'X') {
            live = true;
            break;
        }
    }
    ::closedir(dir);
    return live;
}

} // namespace

void assign_process_to_kill_job(uint32_t pid)
{
    if (pid == 0)
        return;
    auto& table = job_table();
    std::lock_guard guard(table.lock);
    table.pids.push_back(pid);
}

void kill_process_tree_by_pid(uint32_t pid)
{
    auto& table = job_table();
    std::lock_guard guard(table.lock);
    if (std::find(table.pids.begin(), table.pids.end(), pid) != table.pids.end())
        ::killpg(static_cast<pid_t>(pid), SIGKILL);
}

void kill_process(uint32_t pid)
{
    if (pid != 0)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool process_tree_alive(uint32_t pid)
{
    if (!has_entry(pid))
        return false;
    if (group_has_live_member(pid))
        return true;
    release_process_job_object(pid);
    return false;
}

void release_process_job_object(uint32_t pid)
{
    auto& table = job_table();
    std::lock_guard guard(table.lock);
    std::erase(table.pids, pid);
}

void kill_child_tree_and_wait(ChildProcess& child)
{
    // The group is asked to end first, so that a command can clean up after itself; whatever
    // still runs after the grace is killed.
    if (child.pid != 0 && has_entry(child.pid) && ::killpg(static_cast<pid_t>(child.pid), SIGTERM) == 0) {
        const auto grace_end = std::chrono::steady_clock::now() + TREE_TERM_GRACE;
        while (std::chrono::steady_clock::now() < grace_end && group_has_live_member(child.pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_process_tree_by_pid(child.pid);
    if (!child.reaped && child.pid != 0)
        ::kill(static_cast<pid_t>(child.pid), SIGKILL);
    child.stdin_pipe = Fd();
    if (!child.reaped && child.pid != 0) {
        (void)child_wait(child.pid);
        child.reaped = true;
    }
    release_process_job_object(child.pid);
}

void KillOnCloseJob::assign(uint32_t pid)
{
    if (pid == 0)
        return;
    std::lock_guard guard(m_lock);
    m_pids.push_back(pid);
}

void KillOnCloseJob::release(uint32_t pid)
{
    std::lock_guard guard(m_lock);
    std::erase(m_pids, pid);
}

void KillOnCloseJob::kill_all()
{
    std::lock_guard guard(m_lock);
    for (uint32_t pid : m_pids)
        ::killpg(static_cast<pid_t>(pid), SIGKILL);
    m_pids.clear();
}

KillOnCloseJob* kill_on_close_job_get()
{
    // Made once; other first callers wait. Never destroyed, so the exit handler finds it.
    static KillOnCloseJob* const job = []() -> KillOnCloseJob* {
        static KillOnCloseJob instance;
        if (std::atexit([] { instance.kill_all(); }) != 0)
            return nullptr;
        return &instance;
    }();
    return job;
}

} // namespace quarnel::platform
