/*
 * Starts a child program with a chosen environment, directory and stdin, collects both its outputs
 * until they close, then reaps it and turns its wait status into one number. The Python helper
 * takes that same path with its script given by -c, and the lookups for Python and node return an
 * empty string when nothing is found. A run blocks its caller with no time limit, so a child that
 * keeps its outputs open holds the test.
 */
#include "tests/support/run_program.h"

#include "platform/path_search.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quarnel::test {

std::string quarnel_path()
{
    const char* bin = std::getenv("QUARNEL_BIN");
    return bin ? bin : QUARNEL_BINARY_DIR "/cli/quarnel";
}

ProgramOutput run_program(const std::string& program, const ProgramRun& run)
{
    int in[2], out[2], err[2];
    // Close-on-exec leaves the child only the descriptors duplicated below. If it inherited the
    // write end of its own stdin, it would never see the end of its input.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    // Everything the child needs is built before it starts.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : run.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_lines;
    // Inherited variables that are unset or overridden are left out, so a name from run.env
    // appears once: with LANG=C there, the inherited LANG line is skipped and LANG=C is added
    // after the loop.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view line(*entry);
        const std::string_view name = line.substr(0, line.find('='));
        const auto named = [&](const std::string& other) { return other == name; };
        if (std::any_of(run.unset.begin(), run.unset.end(), named) ||
            std::any_of(run.env.begin(), run.env.end(), [&](const auto& kv) { return kv.first == name; }))
            continue;
        env_lines.emplace_back(line);
    }
    for (const auto& [k, v] : run.env)
        env_lines.push_back(k + "=" + v);
    // The pointers are taken only once env_lines is complete, because a growing vector moves its
    // strings and would leave them dangling.
    std::vector<char*> envp;
    for (std::string& line : env_lines)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    // Spawned, not forked: a sanitized test process maps gigabytes of shadow memory, and a fork
    // copies its page tables each time (the UI tests read the screen every 25 ms), which made
    // the kernel's share most of their CPU time.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!run.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, run.cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // What a child that could not start would have said: no output, exit status 127.
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        ProgramOutput failed;
        failed.exit_code = 127;
        return failed;
    }
    // The parent's copies must go: while it held a write end of out or err, the reads below would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Feed stdin and drain both outputs together so neither side blocks on a full pipe.
    size_t fed = 0;
    if (run.stdin_text.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        // A non-blocking write takes what fits and returns, so an input larger than the pipe
        // cannot stall the reading of the outputs.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    ProgramOutput result;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        // poll ignores a negative descriptor, which drops the closed pipes from the wait.
        pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                         {err_open ? err[0] : -1, POLLIN, 0},
                         {in[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], run.stdin_text.data() + fed, run.stdin_text.size() - fed);
            if (n > 0)
                fed += size_t(n);
            if (n < 0 || fed == run.stdin_text.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    // The child may close its outputs with input still unread; closing stdin before the wait lets
    // it see the end.
    if (in[1] >= 0)
        close(in[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string python3_path()
{
    if (access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    const char* path = std::getenv("PATH");
    return platform::find_program_on_path("python3", path ? path : "").value_or("");
}

std::string node_path()
{
    const char* path = std::getenv("PATH");
    return platform::find_program_on_path("node", path ? path : "/usr/local/bin:/usr/bin").value_or("");
}

ProgramOutput run_python(const std::string& script, const std::string& input)
{
    static const std::string python = python3_path();
    EXPECT_FALSE(python.empty()) << "python3 is needed as a reference peer";
    if (python.empty())
        return {};
    ProgramRun run;
    run.args = {"-c", script};
    run.stdin_text = input;
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    return run_program(python, run);
}

std::vector<std::string> output_lines(std::string_view out)
{
    std::vector<std::string> lines;
    // With no line feed left, substr takes the whole rest. "a\n\nb" gives "a", "" and "b", while a
    // final line feed adds no empty line.
    while (!out.empty()) {
        const size_t nl = out.find('\n');
        lines.emplace_back(out.substr(0, nl));
        out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    }
    return lines;
}

} // namespace quarnel::test
