// platform/clipboard_run.cpp: posix_spawn of the clipboard programs with their pipes.
#include "platform/clipboard_run.h"

#include "platform/spawn_signals.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarnel::platform {
namespace {

// Owns both ends, with -1 for an end not held. Code that closes an end early must set it to -1 at
// once, or the destructor would close a number that may by then belong to another file.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

// Close-on-exec matters for the copy: a child that inherited the write end of its own input would
// never see that input end.
bool make_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry)
        env.emplace_back(*entry);
    return env;
}

// Starts the program with `child_in` / `child_out` as its standard input and output (-1: /dev/null)
// and standard error on /dev/null; the pid, or none.
std::optional<pid_t> spawn_with(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& env, int child_in, int child_out) {
    std::optional<std::string> path = spawn_program_path(program);
    if (!path)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    // Every action is attempted even after one fails; a single failure is enough to skip the
    // spawn, and both objects are still destroyed below.
    bool ok = true;
    ok &= (child_in >= 0 ? posix_spawn_file_actions_adddup2(&actions, child_in, 0)
                         : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0)) == 0;
    ok &= (child_out >= 0 ? posix_spawn_file_actions_adddup2(&actions, child_out, 1)
                          : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0)) == 0;
    ok &= posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    ok &= spawn_attr_default_signals(&attr) == 0;
    pid_t pid = -1;
    if (ok) {
        SpawnArrays arrays = spawn_arrays(*path, args, env);
        ok = ::posix_spawn(&pid, path->c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data()) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (!ok)
        return std::nullopt;
    return pid;
}

// Without this wait the ended program would stay as a zombie. Its status is dropped.
void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::optional<std::string> clipboard_run_capture(const std::string& program, const std::vector<std::string>& args,
                                                 size_t limit) {
    Pipe out;
    if (!make_pipe(out))
        return std::nullopt;
    std::optional<pid_t> pid = spawn_with(program, args, current_environment(), -1, out.write);
    if (!pid)
        return std::nullopt;
    ::close(out.write);
    // Now only the child side holds the write end, so the read below returns 0 once the program is
    // done with it.
    out.write = -1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= limit) {
        // One byte past the limit may be read, so the caller can tell too much from just enough.
        // With a limit of 100000 and full reads, 65536 bytes come first, then 34465, and the loop
        // stops at 100001.
        size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
        ssize_t got = ::read(out.read, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error ends the capture like the end of output: the bytes so far are returned.
        if (got <= 0)
            break;
        bytes.append(buffer, size_t(got));
    }
    // Closing first: a program still writing past the limit ends on the broken pipe.
    ::close(out.read);
    out.read = -1;
    reap(*pid);
    return bytes;
}

void clipboard_copy_run(const std::string& program, const std::vector<std::string>& args, std::string_view text) {
    Pipe in;
    if (!make_pipe(in))
        return;
    std::vector<std::string> env;
    // An inherited LC_CTYPE is dropped first, since with two entries of one name the program might
    // take the old one.
    for (std::string& entry : current_environment())
        if (!entry.starts_with("LC_CTYPE="))
            env.push_back(std::move(entry));
    env.emplace_back("LC_CTYPE=UTF-8");
    std::optional<pid_t> pid = spawn_with(program, args, env, in.read, -1);
    if (!pid)
        return;
    ::close(in.read);
    // With no reader left here, a program that exits early breaks the pipe instead of leaving the
    // write blocked on a full one.
    in.read = -1;
    while (!text.empty()) {
        ssize_t put = ::write(in.write, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        // The rest of the text is dropped when the program stops reading.
        if (put <= 0)
            break;
        text.remove_prefix(size_t(put));
    }
    ::close(in.write);
    // This close is the program's end of input. It must come before the wait: a program that reads
    // to the end would otherwise wait for us while we wait for it.
    in.write = -1;
    reap(*pid);
}

} // namespace quarnel::platform
