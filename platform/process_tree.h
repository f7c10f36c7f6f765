// platform/process_tree.h: the process-wide table of started children's process trees (each
// child leads its own process group), by the child's pid: end a tree, ask whether it lives,
// forget it; any thread.
#pragma once

#include "platform/child_spawn.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quarnel::platform {

// Records the child's process group (its pid, as spawn_child_piped makes it) in the table.
// Entries keep their order; several may carry one pid and lookups take the first.
void assign_process_to_kill_job(uint32_t pid);

// Ends every process of the first entry's group with SIGKILL; the entry stays. Nothing
// happens without an entry.
void kill_process_tree_by_pid(uint32_t pid);

// Sends SIGKILL to the process itself (a child that left its group is ended too); a process
// already gone is no error.
void kill_process(uint32_t pid);

// True while the first entry's group has a live process; a group found empty has its
// entries released. False without an entry.
bool process_tree_alive(uint32_t pid);

// Removes every entry with the pid.
void release_process_job_object(uint32_t pid);

// Ends a started child and its tree (SIGTERM to its group, SIGKILL to what still runs 250 ms
// later), closes its standard input, waits for (reaps) the child and releases its entries.
void kill_child_tree_and_wait(ChildProcess& child);


// Children whose trees end with the program (subagent children). On Linux no kernel object
// ends them when the last handle closes; the program ends their groups when it exits normally
// (an exit handler); a program killed outright leaves them running.
class KillOnCloseJob {
public:
    // Records a child that leads its own group.
    void assign(uint32_t pid);
    // Forgets a child that ended.
    void release(uint32_t pid);
    // Ends every recorded group (SIGKILL); the exit handler calls it.
    void kill_all();

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_pids;
};

// The process-wide kill-on-close record, made on first use (with its exit handler); none when
// the exit handler could not be registered.
KillOnCloseJob* kill_on_close_job_get();

} // namespace quarnel::platform
