// platform/inherited_handles.h: the descriptors a restart hands to the new process (a job's
// output pipes, pidfds of its processes): telling them apart, keeping them from the next exec,
// and ending a handed-over job through its pidfd and process group, never through a bare pid
// read from the hand-off (it may name another process by now). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarnel::platform {

enum class InheritedKind : uint8_t {
    Skip = 0,    // 0, -1 or a standard stream: never touched
    Pipe = 1,    // an output pipe of the job
    Process = 2, // a pidfd; `pid` is the process it refers to (0 once it was reaped)
    Other = 3,   // anything else (or no open descriptor): not touched
};

struct InheritedHandle {
    int fd = -1;
    InheritedKind kind = InheritedKind::Skip;
    uint32_t pid = 0;
};

InheritedHandle inherited_handle_classify(int fd);

// Marks the descriptor close-on-exec (it is not inherited again by programs this one starts).
void inherited_handle_keep(int fd);

// A pidfd of a process this one may start, for handing over (tests and the restart writer).
int pidfd_for(uint32_t pid);

// A handed-over job: its process group leader's pid as the hand-off says, and its descriptors.
struct HandedJob {
    uint32_t group = 0;
    std::vector<int> fds;
};

// Ends handed-over jobs that no job registry takes: pipes are closed; a pidfd whose process is
// the job's own ends that process's group (checked alive through the pidfd, so the group id is
// still the job's) and the process itself; other pidfds are closed. Returns how many jobs were
// signalled.
size_t handed_jobs_end(std::span<const HandedJob> jobs);

// The root of a handed-over job that a job table may take: the job's group leader, named by one
// of its pidfds and alive through it. None when no pidfd vouches for the group (a bare number
// from the hand-off may name another process by now).
std::optional<uint32_t> handed_job_root(const HandedJob& job);

} // namespace quarnel::platform
