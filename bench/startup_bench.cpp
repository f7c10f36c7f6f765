// Whole-process cost of starting the program: each run is forked, executed and reaped by
// spawn_probe, which times it on the wall clock and reads its peak resident size, its CPU time
// and its minor page faults from wait4. `/bin/true` beside it shows what the system itself
// costs. The one-shot runs answer from a recorded scenario, or from a provider on loopback that
// this benchmark serves itself (one plain answer per request, chat completions), in a scratch
// home, so they touch no real settings; when one fails the case is skipped with its exit code.
#include "loopback_provider.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct ProbeRun {
    int exit_code = -1;
    double wall_seconds = 0;
    long peak_kib = 0;
    double cpu_seconds = 0;
    long minor_faults = 0;
};

// A running spawn_probe bound to one command, in its own environment and folder.
class Probe {
public:
    Probe(const std::vector<std::string>& command, const std::vector<std::string>& env, const std::string& cwd)
    {
        int to_probe[2];
        int from_probe[2];
        if (::pipe2(to_probe, O_CLOEXEC) != 0)
            return;
        if (::pipe2(from_probe, O_CLOEXEC) != 0) {
            ::close(to_probe[0]);
            ::close(to_probe[1]);
            return;
        }
        std::vector<std::string> argv{SPAWN_PROBE};
        argv.insert(argv.end(), command.begin(), command.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_probe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_probe[1], 1);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int spawned = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_probe[0]);
        ::close(from_probe[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(to_probe[1]);
            ::close(from_probe[0]);
            return;
        }
        m_in = ::fdopen(to_probe[1], "w");
        m_out = ::fdopen(from_probe[0], "r");
    }
    ~Probe()
    {
        if (m_in)
            std::fclose(m_in); // end of input ends the probe
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // One run of the command; none when the probe is gone. `loud` lets the command's stderr through.
    std::optional<ProbeRun> run(bool loud = false)
    {
        if (!m_in || !m_out)
            return std::nullopt;
        std::fputs(loud ? "loud\n" : "go\n", m_in);
        std::fflush(m_in);
        ProbeRun r;
        long long wall_ns = 0;
        long long cpu_ns = 0;
        if (std::fscanf(m_out, "%d %lld %ld %lld %ld", &r.exit_code, &wall_ns, &r.peak_kib, &cpu_ns, &r.minor_faults) != 5)
            return std::nullopt;
        r.wall_seconds = static_cast<double>(wall_ns) / 1e9;
        r.cpu_seconds = static_cast<double>(cpu_ns) / 1e9;
        return r;
    }

private:
    pid_t m_pid = -1;
    std::FILE* m_in = nullptr;
    std::FILE* m_out = nullptr;
};

long long steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One timed run of the probe's command, and with a provider the time from its start until its
// request had reached the provider; none (the case skipped with the exit code) when it failed.
struct TimedRun {
    ProbeRun run;
    double to_provider_ms = 0;
};

std::optional<TimedRun> timed_run(benchmark::State& state, Probe& probe, const LoopbackProvider* provider)
{
    const long long started = steady_now_ns();
    const std::optional<ProbeRun> r = probe.run();
    if (!r || r->exit_code != 0) {
        state.SkipWithError(("skipped: a later run failed, exit code " + std::to_string(r ? r->exit_code : -1)).c_str());
        return std::nullopt;
    }
    TimedRun timed{*r, 0};
    if (provider)
        timed.to_provider_ms = static_cast<double>(provider->last_request_ns() - started) / 1e6;
    return timed;
}

double median_of(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Times the command per iteration; reports the largest peak resident size seen and the mean CPU
// time and minor page faults of a run. With a provider, also the mean and the median time from the
// start of a run until its request had reached the provider: on a virtual machine whose host takes
// back freed memory, a run that draws fresh large pages now and then lifts the mean well above
// what a run takes.
// `pause` comes before each timed run (untimed): a run after one, as a person's next command.
void time_command(benchmark::State& state, const std::vector<std::string>& command,
                  const std::vector<std::string>& env = {}, const std::string& cwd = {},
                  const LoopbackProvider* provider = nullptr,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
    Probe probe(command, env, cwd);
    const std::optional<ProbeRun> first = probe.run();
    if (!first || first->exit_code != 0) {
        const std::string why = first ? "exit code " + std::to_string(first->exit_code) : "the probe did not start";
        std::string line;
        for (const std::string& word : command)
            line += (line.empty() ? "" : " ") + word;
        probe.run(true); // shows the command's own message
        state.SkipWithError(("skipped: `" + line + "` failed, " + why).c_str());
        return;
    }
    long peak = first->peak_kib;
    double cpu = 0;
    double faults = 0;
    double to_provider = 0;
    std::vector<double> to_provider_runs;
    for (auto _ : state) {
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        const std::optional<TimedRun> timed = timed_run(state, probe, provider);
        if (!timed)
            return;
        const ProbeRun& r = timed->run;
        state.SetIterationTime(r.wall_seconds);
        peak = std::max(peak, r.peak_kib);
        cpu += r.cpu_seconds;
        faults += static_cast<double>(r.minor_faults);
        if (provider) {
            to_provider_runs.push_back(timed->to_provider_ms);
            to_provider += to_provider_runs.back();
        }
    }
    const double runs = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.counters["cpu_ms"] = cpu * 1000.0 / runs;
    state.counters["minor_faults"] = faults / runs;
    state.counters["exit_code"] = first->exit_code;
    if (provider && !to_provider_runs.empty()) {
        state.counters["to_provider_ms"] = to_provider / runs;
        state.counters["to_provider_median_ms"] = median_of(std::move(to_provider_runs));
    }
}

void BM_ProcessTrue(benchmark::State& state) { time_command(state, {"/bin/true"}); }
BENCHMARK(BM_ProcessTrue)->UseManualTime()->Unit(benchmark::kMillisecond);

// The goal: a median at most 1.5 times BM_ProcessTrue's in the same run, and at most 4 MiB peak.
// Start-up is mostly the loader's: each page of relocated tables it writes and each library it
// maps before main costs a page fault or more (libm is opened on first use for that reason, the
// large tables of texts are kept packed, and the variables start-up writes lie together).
void BM_QuarnelVersion(benchmark::State& state) { time_command(state, {QUARNEL_PROGRAM, "--version"}); }
BENCHMARK(BM_QuarnelVersion)->UseManualTime()->Unit(benchmark::kMillisecond);

// A scratch home holding one recorded answer; removed when the benchmark ends.
struct ReplayHome {
    std::filesystem::path root;
    std::filesystem::path scenario;
    std::filesystem::path work;

    ReplayHome()
    {
        char pattern[] = "/tmp/quarnel-startup-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        root = pattern;
        work = root / "work";
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(work);
        scenario = root / "answer.txt";
        std::ofstream(scenario)
            << "event: message_start\n"
               "data: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
               "event: content_block_start\n"
               "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
               "event: content_block_delta\n"
               "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Done.\"}}\n\n"
               "event: content_block_stop\n"
               "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
               "event: message_delta\n"
               "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":2}}\n\n"
               "event: message_stop\n"
               "data: {\"type\":\"message_stop\"}\n\n";
    }
    ~ReplayHome()
    {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
};

// The environment of a run inside the scratch home: its own configuration and data folders.
std::vector<std::string> scratch_env(const ReplayHome& home)
{
    const std::string h = (home.root / "home").string();
    return {"HOME=" + h,
            "XDG_CONFIG_HOME=" + h + "/.config",
            "XDG_DATA_HOME=" + h + "/.local/share",
            "XDG_STATE_HOME=" + h + "/.local/state",
            "XDG_CACHE_HOME=" + h + "/.cache",
            "PATH=/usr/bin:/bin",
            "LANG=C.UTF-8",
            "TERM=dumb"};
}

void BM_QuarnelReplay(benchmark::State& state)
{
    static const ReplayHome home;
    if (home.root.empty()) {
        state.SkipWithError("skipped: no scratch folder");
        return;
    }
    const std::vector<std::string> env = scratch_env(home);
    // Run in the scratch work folder, where its journal and session files land.
    time_command(state, {QUARNEL_PROGRAM, "-p", "x", "--replay", home.scenario.string()}, env, home.work.string());
}
BENCHMARK(BM_QuarnelReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

// One plain turn against the loopback provider: the program's own cost of a round trip.
void BM_QuarnelLocalProvider(benchmark::State& state)
{
    static const ReplayHome home;
    static LoopbackProvider provider;
    if (home.root.empty() || provider.port() == 0) {
        state.SkipWithError("skipped: no scratch folder or no loopback socket");
        return;
    }
    std::vector<std::string> env = scratch_env(home);
    env.push_back("OPENAI_API_KEY=sk-bench");
    const std::string url = "http://127.0.0.1:" + std::to_string(provider.port()) + "/v1/chat/completions";
    time_command(state, {QUARNEL_PROGRAM, "-p", "x", "--model", "test-model@openai", "--url", url}, env,
                 home.work.string());
}
BENCHMARK(BM_QuarnelLocalProvider)->UseManualTime()->Unit(benchmark::kMillisecond);

// `bytes` of a source file as a JSON string's inside (its line breaks escaped), as a read's result.
std::string code_of(size_t bytes)
{
    const std::string line = R"(fn parse(&mut self, bytes: &[u8]) -> Option<Line> { self.pending.extend_from_slice(bytes); }\n)";
    std::string code;
    while (code.size() + line.size() <= bytes)
        code += line;
    return code;
}

// A session of `turns` turns (the person's words, the answer, its signature), as the journal holds
// them, continued with -c against the loopback provider: reading the journal back, adopting the
// history and building the one request. The first, untimed run also rebuilds the journal's index.
// With `result_bytes`, each turn is a tool call whose result holds that many bytes of code before
// the answer, as a working session's turns are.
struct LongSession {
    ReplayHome home;
    LoopbackProvider provider;
    std::vector<std::string> env;
    std::string url;
    std::string failure;

    explicit LongSession(size_t turns, size_t result_bytes = 0)
    {
        if (home.root.empty() || provider.port() == 0) {
            failure = "no scratch folder or no loopback socket";
            return;
        }
        env = scratch_env(home);
        env.push_back("OPENAI_API_KEY=sk-bench");
        url = "http://127.0.0.1:" + std::to_string(provider.port()) + "/v1/chat/completions";
        // The history must not pass the token ceiling, or the turn would fold it first.
        std::filesystem::create_directories(home.root / "home/.config/quarnel");
        std::ofstream(home.root / "home/.config/quarnel/settings.toml") << "context_max = 100000000\n";
        {
            Probe first({QUARNEL_PROGRAM, "-p", "x", "--model", "test-model@openai", "--url", url}, env, home.work.string());
            const std::optional<ProbeRun> made = first.run(true);
            if (!made || made->exit_code != 0) {
                failure = "the first turn failed";
                return;
            }
        }
        std::filesystem::path journal;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root / "home/.local/share"))
            if (entry.path().extension() == ".jsonl")
                journal = entry.path();
        if (journal.empty()) {
            failure = "the first turn left no journal";
            return;
        }
        std::filesystem::remove(journal.string() + ".idx");
        std::ofstream out(journal, std::ios::trunc);
        const std::string time = "1798616631822";
        out << R"({"id":1,"time":)" << time << R"(,"kind":"meta","cwd":")" << home.work.string() << R"(","model":"test-model"})"
            << "\n"
            << R"({"id":2,"parent":1,"time":)" << time
            << R"(,"kind":"model","model":"test-model@openai","effort":"high"})" << "\n";
        const std::string code = result_bytes > 0 ? code_of(result_bytes) : std::string();
        size_t id = 3;
        for (size_t n = 0; n < turns; ++n, id += 3) {
            const std::string file = "file_" + std::to_string(n) + ".rs";
            out << R"({"id":)" << id << R"(,"parent":)" << id - 1 << R"(,"time":)" << time
                << R"(,"kind":"message","role":"user","blocks":[{"t":"text","text":"please look at )" << file
                << R"( and its tests; the parser keeps its state in one record of pending bytes, so a line split across reads is put together again."}],"asked":)"
                << time << "}\n";
            if (result_bytes > 0) {
                out << R"({"id":)" << id + 1 << R"(,"parent":)" << id << R"(,"time":)" << time
                    << R"(,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"Reading it."},)"
                    << R"({"t":"tool_use","id":"call_)" << n << R"(","name":"read","args":"{\"path\":\")" << file
                    << R"(\"}"}],"answered":)" << time << R"(,"usage":{"in":12,"out":5}})" << "\n";
                out << R"({"id":)" << id + 2 << R"(,"parent":)" << id + 1 << R"(,"time":)" << time
                    << R"(,"kind":"message","role":"user","blocks":[{"t":"tool_result","id":"call_)" << n
                    << R"(","content":")" << code << R"("}],"asked":)" << time << "}\n";
                id += 2;
            }
            out << R"({"id":)" << id + 1 << R"(,"parent":)" << id << R"(,"time":)" << time
                << R"(,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"I looked at )" << file
                << R"(: a line split across reads is put together again, so \"pending\" holds the rest.\nDone."}],"answered":)"
                << time << R"(,"usage":{"in":12,"out":5}})" << "\n";
            out << R"({"id":)" << id + 2 << R"(,"parent":)" << id + 1 << R"(,"time":)" << time
                << R"(,"kind":"signed","signed":{"of":"turn","by":[{"model":"test-model@openai","effort":"high"}],"ms":2400,"input":12,"output":5}})"
                << "\n";
        }
        if (!out)
            failure = "the journal could not be written";
    }
};

// The command that continues the session against its provider.
std::vector<std::string> continue_command(const LongSession& session)
{
    return {QUARNEL_PROGRAM, "-c", "-p", "x", "--model", "test-model@openai", "--url", session.url};
}

// `-c` over a session of 100, 1,000 and 10,000 turns: the whole run, and `to_provider_ms`, the time
// until the request had reached the provider (the goal: at 10,000 turns at most twice the 100
// turns' in the same run, which `vs_100_turns` gives for the means and `vs_100_turns_median` for
// the medians; the first, untimed run also makes the long sessions' checkpoint, which the timed
// runs start from). `pause` comes before each run.
struct HundredTurns {
    double mean_ms = 0;
    double median_ms = 0;
};

void continue_long_session(benchmark::State& state, std::chrono::milliseconds pause, HundredTurns& hundred_turns,
                           size_t result_bytes = 0)
{
    const size_t turns = static_cast<size_t>(state.range(0));
    LongSession session(turns, result_bytes);
    if (!session.failure.empty()) {
        state.SkipWithError(("skipped: " + session.failure).c_str());
        return;
    }
    time_command(state, continue_command(session), session.env, session.home.work.string(), &session.provider, pause);
    const auto mean = state.counters.find("to_provider_ms");
    const auto median = state.counters.find("to_provider_median_ms");
    if (mean == state.counters.end() || median == state.counters.end())
        return;
    if (turns == 100) {
        hundred_turns = {mean->second, median->second};
    } else if (hundred_turns.mean_ms > 0 && hundred_turns.median_ms > 0) {
        state.counters["vs_100_turns"] = mean->second / hundred_turns.mean_ms;
        state.counters["vs_100_turns_median"] = median->second / hundred_turns.median_ms;
    }
}

// One run right after the other.
void BM_QuarnelContinueLongSession(benchmark::State& state)
{
    static HundredTurns hundred_turns;
    continue_long_session(state, std::chrono::milliseconds(0), hundred_turns);
}
BENCHMARK(BM_QuarnelContinueLongSession)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each run three seconds after the last one ended, as a person continues a session: a virtual
// machine may have given the memory freed meanwhile back to its host.
void BM_QuarnelContinueLongSessionAfterPause(benchmark::State& state)
{
    static HundredTurns hundred_turns;
    continue_long_session(state, std::chrono::milliseconds(3000), hundred_turns);
}
BENCHMARK(BM_QuarnelContinueLongSessionAfterPause)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A working session: each turn a read whose result holds 8 KB of code (2,000 turns: an 18 MB
// journal), continued back to back.
void BM_QuarnelContinueToolSession(benchmark::State& state)
{
    static HundredTurns hundred_turns;
    continue_long_session(state, std::chrono::milliseconds(0), hundred_turns, 8000);
}
BENCHMARK(BM_QuarnelContinueToolSession)->Arg(100)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

// `-c` over the 100-turn session and a longer one by turns, the order swapped each time (each
// follows each as often: a run after the longer one starts a little slower), so that both meet
// the machine alike: the ratio of the benchmarks above moves with any drift of its load between
// their runs, this one's does not. The iteration's time is the longer session's run; 80 of them
// stay below the records after which a run makes the checkpoint again.
void BM_QuarnelContinueLongSessionSideBySide(benchmark::State& state)
{
    LongSession hundred(100);
    LongSession longer(static_cast<size_t>(state.range(0)));
    for (const LongSession* session : {&hundred, &longer})
        if (!session->failure.empty()) {
            state.SkipWithError(("skipped: " + session->failure).c_str());
            return;
        }
    // A session's probe and the provider that notes when its request arrived.
    struct Side {
        Probe probe;
        const LoopbackProvider& provider;
        std::vector<double> to_provider_ms;
    };
    Side short_side{Probe(continue_command(hundred), hundred.env, hundred.home.work.string()), hundred.provider, {}};
    Side long_side{Probe(continue_command(longer), longer.env, longer.home.work.string()), longer.provider, {}};
    // The first run of each, untimed, makes the longer session's checkpoint.
    for (Side* side : {&short_side, &long_side})
        if (const std::optional<ProbeRun> first = side->probe.run(); !first || first->exit_code != 0) {
            state.SkipWithError("skipped: the first -c run failed");
            return;
        }
    bool long_first = false;
    for (auto _ : state) {
        Side* order[] = {&short_side, &long_side};
        if (long_first)
            std::swap(order[0], order[1]);
        long_first = !long_first;
        for (Side* side : order) {
            const std::optional<TimedRun> timed = timed_run(state, side->probe, &side->provider);
            if (!timed)
                return;
            side->to_provider_ms.push_back(timed->to_provider_ms);
            if (side == &long_side)
                state.SetIterationTime(timed->run.wall_seconds);
        }
    }
    const auto mean = [](const std::vector<double>& values) {
        return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    };
    const double short_median = median_of(short_side.to_provider_ms);
    const double long_median = median_of(long_side.to_provider_ms);
    const double short_mean = mean(short_side.to_provider_ms);
    state.counters["hundred_turns_median_ms"] = short_median;
    state.counters["to_provider_median_ms"] = long_median;
    state.counters["vs_100_turns_median"] = short_median > 0 ? long_median / short_median : 0;
    state.counters["vs_100_turns"] = short_mean > 0 ? mean(long_side.to_provider_ms) / short_mean : 0;
}
BENCHMARK(BM_QuarnelContinueLongSessionSideBySide)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(80)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
