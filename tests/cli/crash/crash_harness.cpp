/*
 * Starts programs as child processes in a private home, kills them after a chosen time and reads
 * what they left on disk. A CrashHome supplies the directories and a filtered environment, start()
 * spawns the process, and the Child it returns owns the process id until finish() or kill_now()
 * has reaped it and turned its status into an Ending. Once reaped, the id is set to -1, so no
 * signal goes to a process that is not the harness's own. The remaining helpers set up accounts
 * and a local HTTP server, choose the kill moments and examine the files afterwards.
 */
#include "tests/cli/crash/crash_harness.h"

#include "accounts/credentials/auth_store.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quarnel::test::crash {

namespace {

// What would move the directories away from the private home or bring keys in from outside.
const char* const MOVED_AWAY[] = {"QUARNEL_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "APPDATA",
                                  "LOCALAPPDATA",       "QUARNEL_LANG",    "LANG",          "LC_ALL",
                                  "LC_MESSAGES",        "BRAVE_API_KEY",   "DEEPSEEK_API_KEY"};

// An entry matches only when `=` follows the name directly: `LANG=ru` is dropped, `LANGUAGE=ru` is
// kept. The size is compared first so that the index stays inside the entry.
bool moved_away(std::string_view entry)
{
    for (const char* name : MOVED_AWAY) {
        const std::string_view n(name);
        if (entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=')
            return true;
    }
    return false;
}

Ending ending_of(int status, bool killed, const fs::path& output)
{
    Ending end;
    // A death by signal is reported as the shell does it: SIGKILL, number 9, gives 137.
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A child that ended before the signal arrived has an ordinary exit status, so it is not
    // counted as killed although a kill was sent.
    end.killed = killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!output.empty())
        end.out = read_bytes(output).value_or("");
    return end;
}

// Unset and empty both give nullopt, so the caller's default applies.
std::optional<int> env_number(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    return std::atoi(text);
}

} // namespace

CrashHome::CrashHome()
{
    fs::create_directories(home());
    fs::create_directories(scratch());
}

std::vector<std::string> CrashHome::environment(const std::map<std::string, std::string>& extra) const
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // Variables such as GTEST_SHARD_INDEX would otherwise change the run of a child that is
        // itself a Google Test program.
        if (!moved_away(text) && !text.starts_with("HOME=") && !text.starts_with("GTEST_"))
            env.emplace_back(text);
    }
    env.push_back("HOME=" + home().string());
    env.push_back("QUARNEL_LANG=en");
    // Added after the filter, so a test can still pass one of the names that are dropped from the
    // surrounding environment.
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

Child::Child(Child&& other) noexcept : m_pid(other.m_pid), m_output(std::move(other.m_output))
{
    // The source gives up the process; otherwise both destructors would try to kill it.
    other.m_pid = -1;
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed and reaped before its id is overwritten, or nothing
        // would be left to end it.
        if (m_pid > 0)
            (void)kill_now();
        m_pid = other.m_pid;
        m_output = std::move(other.m_output);
        other.m_pid = -1;
    }
    return *this;
}

Child::~Child()
{
    if (m_pid > 0)
        (void)kill_now();
}

// Polls once per millisecond instead of blocking, so that the deadline can be kept. A child that
// overruns it is a test failure and is killed.
Ending Child::finish(Clock::duration deadline)
{
    if (m_pid <= 0)
        return {}; // never started: a failure already reported
    const Clock::time_point end = Clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        // A result of 0 means the child is still running, and EINTR is simply tried again. On
        // other errors the id is dropped, so the destructor does not signal it.
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            m_pid = -1;
            return {};
        }
        if (Clock::now() >= end) {
            ADD_FAILURE() << "a child did not end in time; killed";
            return kill_now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The system may give the id to another process once the child is reaped.
    m_pid = -1;
    return ending_of(status, false, m_output);
}

Ending Child::kill_now()
{
    // Only ever our own started child: -1 or 0 would reach every process or the whole group.
    if (m_pid <= 0)
        return {};
    ::kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block without a deadline.
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return ending_of(status, true, m_output);
}

Child start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::optional<fs::path>& output)
{
    // The pointers borrow from the caller's strings, which outlive the spawn. Both arrays must end
    // with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string out_path = output ? output->string() : "/dev/null";

    // posix_spawn, not fork: copying this (possibly sanitized, so large) process for every one
    // of the suite's thousands of runs would cost more than the runs.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 shares the open file and its offset with 1, so the two streams append to one
    // file instead of overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // No PATH search takes place, so `program` has to be a path. The error is the return value,
    // not errno.
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(failed, 0) << "posix_spawn " << program << ": " << std::strerror(failed);
    if (failed)
        return Child();
    return Child(pid, output.value_or(fs::path()));
}

Ending run_to_end(const CrashHome& home, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extra)
{
    // Counts over the whole process, so two runs in one home do not share an output file.
    static int serial = 0;
    const fs::path output = home.scratch() / ("out-" + std::to_string(++serial) + ".txt");
    return start(quarnel_path(), args, home.environment(extra), output).finish();
}

Ending run_killed(const CrashHome& home, const std::vector<std::string>& args, Clock::duration after,
                  const std::map<std::string, std::string>& extra)
{
    // No output path is given, so the output goes to /dev/null and the Ending carries no text.
    Child child = start(quarnel_path(), args, home.environment(extra));
    std::this_thread::sleep_for(after);
    // A child that ended first is a zombie until reaped: the kill reaches nothing else.
    return child.kill_now();
}

ListHost::ListHost(const CrashHome& home, const std::string& body)
{
    // Port 0 lets the system choose a free port, which the script prints as its first line. POST
    // is answered like GET, and the timer stops the server after an hour if nothing has ended it
    // before.
    static constexpr const char* SCRIPT = R"PY(
import http.server, socketserver, sys, threading
body = sys.argv[1].encode()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True
    do_POST = do_GET
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def handle_error(self, request, client_address): pass
server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(3600, server.shutdown).start()
server.serve_forever()
)PY";
    const fs::path said = home.scratch() / "list-host";
    m_server = start(python3_path(), {"-c", SCRIPT, body}, home.environment(), said);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    std::string text;
    // Waits for the line end and not just for some text, so that a half-written port number is not
    // taken. If none comes, atoi gives 0 and the check below fails.
    while ((text = read_bytes(said).value_or("")).find('\n') == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_port = std::atoi(text.c_str());
    EXPECT_GT(m_port, 0) << "the list host did not start: " << text;
}

// For the alias `work` this stores the account `deepseek/work` with the key `sk-work`. A failed
// ASSERT returns from this function only, and the caller goes on.
void add_deepseek_account(const CrashHome& home, const std::string& alias, const std::string& base)
{
    auto locked = accounts::auth_load_locked(home.config().string(), 5);
    ASSERT_TRUE(locked) << locked.error().message();
    accounts::auth_put_credential(locked->store, "deepseek/" + alias, accounts::ApiKeyCredential{"sk-" + alias});
    accounts::auth_set_base(locked->store, state::AccountAddress{"deepseek", alias}, base);
    ASSERT_TRUE(accounts::auth_save(locked->store));
}

std::string self_path()
{
    return fs::read_symlink("/proc/self/exe").string();
}

// The named test is disabled, so ordinary runs skip it; it takes both flags to run it alone in a
// child.
std::vector<std::string> settings_writer_args()
{
    return {"--gtest_also_run_disabled_tests", "--gtest_filter=CrashChild.DISABLED_WritesSettings"};
}

std::vector<std::string> lock_holder_args()
{
    return {"--gtest_also_run_disabled_tests", "--gtest_filter=CrashChild.DISABLED_HoldsALock"};
}

int kill_rounds(int ci)
{
    return env_number("QUARNEL_CRASH_KILLS").value_or(ci);
}

bool long_run()
{
    return env_number("QUARNEL_CRASH_KILLS").has_value();
}

// A fixed default seed makes the series of kill moments repeatable; the variable selects another
// one.
uint64_t crash_seed()
{
    if (const char* text = std::getenv("QUARNEL_CRASH_SEED"); text && *text)
        return std::strtoull(text, nullptr, 10);
    return 20261217;
}

Clock::duration KillMoments::next()
{
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(m_whole).count();
    // The bounds are tenths of the whole duration, both included: with 50 ms and the bounds 2 and
    // 8, the moment lies between 10000 and 40000 microseconds.
    std::uniform_int_distribution<long long> spread(whole * m_from / 10, whole * m_to / 10);
    return std::chrono::microseconds(spread(m_random));
}

std::string Tally::text(const std::string& file) const
{
    std::ostringstream out;
    out << file << ": " << kills << " kills (" << old_content << " old content, " << new_content
        << " new content, " << leftovers << " left a temporary file), " << finished << " runs ended first\n";
    return out.str();
}

// A file that cannot be opened gives nullopt, while an empty file gives an empty string; callers
// can tell the two apart.
std::optional<std::string> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

unsigned mode_of(const fs::path& path)
{
    struct stat st {};
    // lstat looks at a symbolic link itself, not at its target. A missing path gives 0.
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

std::vector<std::string> temp_files(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error code a missing directory yields an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> files_holding(const std::vector<fs::path>& dirs, const std::string& needle)
{
    std::vector<std::string> found;
    for (const fs::path& dir : dirs) {
        std::error_code error;
        // An error ends the walk of this directory and the next one is tried. A file that cannot
        // be read counts as not holding the text.
        for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (!it->is_regular_file())
                continue;
            if (read_bytes(it->path()).value_or("").find(needle) != std::string::npos)
                found.push_back(it->path().string());
        }
    }
    return found;
}

std::string python_over(const std::string& script, const std::vector<std::string>& paths)
{
    ProgramRun run;
    run.args = {"-c", script};
    run.args.insert(run.args.end(), paths.begin(), paths.end());
    // Makes Python print UTF-8 whatever the locale is.
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    const std::string python = python3_path();
    EXPECT_FALSE(python.empty()) << "python3 is the outside reader of the state files";
    if (python.empty())
        return {};
    const ProgramOutput out = run_program(python, run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

} // namespace quarnel::test::crash
