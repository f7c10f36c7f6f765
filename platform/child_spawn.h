// platform/child_spawn.h: starting a program in a process group of its own with its output on
// pipes, asking whether it has ended, and reading those pipes in cancellable slices; any thread.
#pragma once

#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::platform {

enum class ChildStdin { Null, Pipe };

struct SpawnRequest {
    // An absolute path: the program is never looked up here (callers search PATH themselves,
    // with find_program_on_path, so that no relative PATH entry can supply it).
    std::string program;
    std::vector<std::string> args; // after the program's name
    std::vector<std::string> env;  // exactly the child's environment, "NAME=VALUE"
    std::string working_dir;       // empty: the caller's
    ChildStdin stdin_mode = ChildStdin::Null;
    // A descriptor of the caller's that becomes the child's standard error in place of a pipe.
    int stderr_fd = -1;
    // Descriptors the child gets as its standard input or output instead (-1: as above); the
    // caller keeps and closes them. The ssh copies hand a file straight to the child this way.
    int stdin_fd = -1;
    int stdout_fd = -1;
};

// A started child. It leads a process group of its own (its group id is its pid), so its
// whole tree can be ended with one signal; standard output and error are pipes.
struct ChildProcess {
    uint32_t pid = 0;
    Fd stdin_pipe;  // only with ChildStdin::Pipe, until the caller closes it
    Fd stdout_pipe;
    Fd stderr_pipe;
    bool reaped = false; // waited for: the pid must not be waited for or signalled again
};

// Starts the child with the default signal state (see spawn_signals.h), in its own process
// group tied to the program's life (child_guard.h), in `working_dir`. Fails with the reason of the spawn (a missing directory reads
// "No such file or directory").
Result<ChildProcess> spawn_child_piped(const SpawnRequest& request);

// Whether the child has ended, without waiting: none while it runs. Reaps it when it has.
Result<std::optional<ChildExit>> child_try_wait(uint32_t pid);
// Waits for the child's end without a time limit and reaps it.
Result<ChildExit> child_wait(uint32_t pid);

// One read from a pipe that waits at most `timeout_ms` for data: the bytes read (0 at the
// end of the pipe), or none when nothing arrived in time.
Result<std::optional<size_t>> read_pipe_within(int fd, std::span<char> into, int timeout_ms);

// Signals the process group a started child leads: SIGTERM, or SIGKILL when `hard`. Never call
// it for a child already waited for, whose number may have been reused.
void child_group_signal(uint32_t pgid, bool hard);

// In a child of this program: asks the system to send SIGTERM when the parent that started it
// ends, when `parent_pid` is still that parent.
void parent_death_signal_set(uint32_t parent_pid);

// A second descriptor (close-on-exec) for the same open pipe or file.
Result<Fd> duplicate_fd(int fd);

// A file with no name in `dir` (read and write, 0600, close-on-exec): it lives only while a
// descriptor of it is open, so a crash leaves nothing behind.
Result<Fd> open_anonymous_file(const std::filesystem::path& dir);

// Whether the current directory still exists and is a directory.
bool current_dir_usable();

// Closes a descriptor number this process owns without an Fd (an inherited one).
void close_fd_number(int fd);

} // namespace quarnel::platform
