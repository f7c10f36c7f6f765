// tests/cli/crash/crash_harness.h: runs the built quarnel (or this test binary as a helper
// child) against a private home, killing it with SIGKILL at a chosen moment; the rounds, seed
// and time budget of the crash suite, and the look at a state directory after each kill.
#pragma once

#include "tests/support/temp_dir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarnel::test::crash {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A private home: the program's configuration directory is home/.config/quarnel and its data
// directory (where the named locks live) home/.local/share/quarnel. Outputs of the runs are
// kept beside the home, never inside the directories the suite searches for secrets.
class CrashHome {
public:
    CrashHome();
    fs::path home() const { return m_dir / "home"; }
    fs::path config() const { return home() / ".config" / "quarnel"; }
    fs::path data() const { return home() / ".local" / "share" / "quarnel"; }
    fs::path scratch() const { return m_dir / "scratch"; }
    // The child's whole environment: the test's own without what would move the directories
    // or leak keys in, with HOME set and `extra` on top.
    std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

private:
    TempDir m_dir;
};

struct Ending {
    bool killed = false; // ended by our SIGKILL (not by finishing first)
    int exit_code = -1;  // 128 + signal when killed
    std::string out;     // standard output and error, when they were kept
};

// One started child; finishing it is the caller's (the destructor kills a child left running).
class Child {
public:
    Child() = default;
    Child(pid_t pid, fs::path output) : m_pid(pid), m_output(std::move(output)) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const { return m_pid; }
    // Waits for the end; past the deadline the child is killed and the test fails.
    Ending finish(Clock::duration deadline = std::chrono::seconds(60));
    // SIGKILL now, then the end.
    Ending kill_now();

private:
    pid_t m_pid = -1;
    fs::path m_output; // empty: output thrown away
};

// Starts `program` with `args` and the environment; its standard output and error go to
// `output` (none: thrown away), its standard input is empty.
Child start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::optional<fs::path>& output = std::nullopt);

// Runs the built quarnel to its end (with the default deadline), output kept.
Ending run_to_end(const CrashHome& home, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extra = {});

// Runs the built quarnel and kills it `after` its start; it may finish first.
Ending run_killed(const CrashHome& home, const std::vector<std::string>& args, Clock::duration after,
                  const std::map<std::string, std::string>& extra = {});

// A model-list service on loopback that answers every request with one body and takes clients
// killed in the middle of a request in its stride; stopped when dropped.
class ListHost {
public:
    ListHost(const CrashHome& home, const std::string& body);
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    Child m_server;
    int m_port = 0;
};

// Saves a deepseek account "deepseek/ALIAS" on `base` into the home's auth.json, under its lock.
void add_deepseek_account(const CrashHome& home, const std::string& alias, const std::string& base);

// This test binary, for helper children: run with these arguments it runs only that helper
// (a disabled test of the suite, doing nothing without its environment variable).
std::string self_path();
std::vector<std::string> settings_writer_args();
std::vector<std::string> lock_holder_args();

// How many kills a file gets: QUARNEL_CRASH_KILLS when set (a long run), else `ci`.
int kill_rounds(int ci);
// Whether QUARNEL_CRASH_KILLS asked for a long run: then there is no time budget.
bool long_run();
// Stops a CI run's loop once its time budget is spent, so that a slow machine still ends in
// time; a long run is never stopped.
class Budget {
public:
    explicit Budget(std::chrono::milliseconds ci) : m_end(Clock::now() + ci) {}
    bool spent() const { return !long_run() && Clock::now() >= m_end; }

private:
    Clock::time_point m_end;
};
// The generator of the kill moments: QUARNEL_CRASH_SEED when set, else a fixed seed.
uint64_t crash_seed();

// Kill moments spread over a share of a run's length, measured on a few whole runs first (that
// length includes starting and reaping the run): from `from` to `to` tenths of it, chosen per
// command so that most kills land around its writes.
class KillMoments {
public:
    KillMoments(Clock::duration whole_run, uint64_t seed, int from, int to)
        : m_whole(whole_run), m_random(seed), m_from(from), m_to(to)
    {
    }
    Clock::duration next();

private:
    Clock::duration m_whole;
    std::mt19937_64 m_random;
    int m_from;
    int m_to;
};

// What kills did, for the figures of a long run.
struct Tally {
    int kills = 0;         // rounds ended by the kill
    int finished = 0;      // rounds that ended before it
    int old_content = 0;   // the file held the old content after a kill
    int new_content = 0;   // it held the new one
    int leftovers = 0;     // kills that left a temporary file behind
    std::string text(const std::string& file) const;
};

// The file's bytes; none when it does not exist.
std::optional<std::string> read_bytes(const fs::path& path);
// Permission bits of the file or directory itself.
unsigned mode_of(const fs::path& path);
// Names of the temporary files of the state directory (*.tmp), sorted.
std::vector<std::string> temp_files(const fs::path& dir);
// Paths of every regular file under the directories whose bytes contain `needle`.
std::vector<std::string> files_holding(const std::vector<fs::path>& dirs, const std::string& needle);

// Runs python3 on `script` with the file paths as its arguments and returns its standard
// output; a failing script fails the test.
std::string python_over(const std::string& script, const std::vector<std::string>& paths);

} // namespace quarnel::test::crash
