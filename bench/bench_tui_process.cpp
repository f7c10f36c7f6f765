// The terminal UI as a whole process, measured from outside through a pseudo-terminal: the time
// from the exec to the first frame (the frame that already shows the input row, so a prompt can
// be typed), the CPU the idle UI uses over two and over ten seconds, its wake-ups over 65 s once
// the start has ended and its peak resident size, a typed key's echo and the bytes written for it,
// Enter to a loopback provider's answer on the screen, the last typed key to the suggester's grey
// tail, and the peak resident size once the transcript holds 20,000 lines. Each run gets a scratch
// home and configuration, so it reads no real settings and keeps no real state.
#include "bench/peak_rss.h"
#include "bench/scratch_dir.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›", drawn with the first frame

// A scratch place for the runs, removed at the end.
struct Scratch {
    quarnel_bench::ScratchDir root;
    std::filesystem::path dir = root.path;
    Scratch()
    {
        for (const char* sub : {"home", "config", "data", "work"})
            std::filesystem::create_directories(dir / sub);
    }
};

// One program started on the child side of a pseudo-terminal of 100 × 30.
class PtyProgram {
public:
    PtyProgram(const Scratch& scratch, std::vector<std::string> args, std::vector<std::string> extra_env = {})
    {
        std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color",
                                     "HOME=" + (scratch.dir / "home").string(),
                                     "XDG_DATA_HOME=" + (scratch.dir / "data").string(),
                                     "QUARNEL_CONFIG_DIR=" + (scratch.dir / "config").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        args.insert(args.begin(), QUARNEL_PROGRAM);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string work = (scratch.dir / "work").string();
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        started = Clock::now();
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (::chdir(work.c_str()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~PtyProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!reaped_within(2s)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    bool ok() const { return m_pid > 0 && m_master >= 0; }
    pid_t pid() const { return m_pid; }

    // Reads the terminal until `text` was written (after the first `from` bytes); the instant it
    // arrived, or none at the limit.
    std::optional<Clock::time_point> wait_output(std::string_view text, std::chrono::milliseconds limit,
                                                 size_t from = 0)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_output.find(text, std::min(from, m_output.size())) != std::string::npos)
                return Clock::now();
            if (!read_some(end))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Reads the terminal until a numbered answer "Done N." with N above `after` was written
    // (after the first `from` bytes); the instant it arrived, or none at the limit.
    std::optional<Clock::time_point> wait_answer(int after, std::chrono::milliseconds limit, size_t from)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            for (size_t at = m_output.find("Done ", std::min(from, m_output.size())); at != std::string::npos;
                 at = m_output.find("Done ", at + 1)) {
                const char* digits = m_output.c_str() + at + 5;
                char* stop = nullptr;
                const long number = std::strtol(digits, &stop, 10);
                if (stop != digits && *stop == '.' && number > after)
                    return Clock::now();
            }
            if (!read_some(end))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Keeps the terminal drained for a while (a full pseudo-terminal would stall the program).
    void drain_for(std::chrono::milliseconds period)
    {
        const auto end = Clock::now() + period;
        while (Clock::now() < end)
            if (!read_some(end))
                std::this_thread::sleep_until(end);
    }

    // Reads until nothing came for `quiet` (true) or `limit` passed (false). The frame writer
    // writes only what changed, so the end of a long answer is known by the quiet after it.
    bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        size_t seen = m_output.size();
        auto last = Clock::now();
        while (Clock::now() < end) {
            if (!read_some(std::min(end, Clock::now() + 50ms)))
                return false;
            if (m_output.size() != seen) {
                seen = m_output.size();
                last = Clock::now();
            } else if (Clock::now() - last >= quiet) {
                return true;
            }
        }
        return false;
    }
    Clock::time_point last_output_at() const { return m_last_output; }

    // What was written so far, and the person's keys sent to the program.
    size_t output_size() const { return m_output.size(); }
    bool type(std::string_view keys) { return ::write(m_master, keys.data(), keys.size()) == ssize_t(keys.size()); }
    // A new size of the terminal, as a person's window change gives it (the program is told).
    bool resize(unsigned short cols, unsigned short rows)
    {
        winsize size{};
        size.ws_col = cols;
        size.ws_row = rows;
        return ::ioctl(m_master, TIOCSWINSZ, &size) == 0;
    }

    Clock::time_point started;

private:
    bool read_some(Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd fd{m_master, POLLIN, 0};
        const int ready = ::poll(&fd, 1, int(std::max<int64_t>(left.count(), 0)));
        if (ready <= 0)
            return ready == 0;
        char buffer[8192];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_output.append(buffer, size_t(n));
        m_last_output = Clock::now();
        return true;
    }
    bool reaped_within(std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            char buffer[4096];
            (void)::read(m_master, buffer, sizeof buffer); // non-blocking after the end
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return true;
            ::usleep(5000);
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_output;
    Clock::time_point m_last_output = Clock::now();
};

// The process's CPU time so far, summed over its threads in nanoseconds (/proc's scheduler
// statistics, finer than the clock ticks of /proc/PID/stat).
double cpu_seconds(pid_t pid)
{
    double total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long on_cpu_ns = 0;
        if (in >> on_cpu_ns)
            total += double(on_cpu_ns) / 1e9;
    }
    return total;
}

// The process's context switches so far, summed over its threads: each one is a thread that
// went to sleep or was put off the processor, so an idle UI that nothing wakes adds none.
unsigned long long context_switches(pid_t pid)
{
    unsigned long long total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return total;
}

// Where the resident pages are now: the program's code and other mapped files, and the heap,
// stacks and other anonymous memory (KiB, /proc/PID/smaps_rollup).
void resident_split(benchmark::State& state, pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double rss = 0;
    double anonymous = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Rss:"))
            rss = std::strtod(line.c_str() + 4, nullptr);
        else if (line.starts_with("Anonymous:"))
            anonymous = std::strtod(line.c_str() + 10, nullptr);
    }
    state.counters["rss_file_kib"] = rss - anonymous;
    state.counters["rss_anon_kib"] = anonymous;
}

// The program's first frame, then half a second for start-up work that ends on its own; false,
// with the benchmark skipped, when no frame came.
bool started_at_rest(benchmark::State& state, PtyProgram& program)
{
    if (!program.ok() || !program.wait_output(INPUT_ROW, 10s)) {
        state.SkipWithError("skipped: no first frame within 10 s");
        return false;
    }
    program.drain_for(500ms);
    return true;
}

// Exec to the first frame, full screen and inline.
void BM_TuiFirstFrame(benchmark::State& state, std::vector<std::string> args)
{
    Scratch scratch;
    for (auto _ : state) {
        PtyProgram program(scratch, args);
        if (!program.ok()) {
            state.SkipWithError("skipped: the program could not be started in a pseudo-terminal");
            return;
        }
        const std::optional<Clock::time_point> drawn = program.wait_output(INPUT_ROW, 10s);
        if (!drawn) {
            state.SkipWithError("skipped: no first frame within 10 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*drawn - program.started).count());
    }
}
BENCHMARK_CAPTURE(BM_TuiFirstFrame, fullscreen, std::vector<std::string>{})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_TuiFirstFrame, inline, std::vector<std::string>{"--inline"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Exec to the first frame in a git work tree with one commit, where the input rule shows the
// branch: the checkout's facts are read before that frame.
void BM_TuiFirstFrameInWorkTree(benchmark::State& state)
{
    Scratch scratch;
    const std::string work = (scratch.dir / "work").string();
    const std::string git = "git -C '" + work + "' -c user.email=b@example.com -c user.name=b ";
    if (std::system((git + "init -q -b main && " + git + "commit -q --allow-empty -m one").c_str()) != 0) {
        state.SkipWithError("skipped: git could not make the work tree");
        return;
    }
    for (auto _ : state) {
        PtyProgram program(scratch, {});
        const std::optional<Clock::time_point> drawn = program.ok() ? program.wait_output(INPUT_ROW, 10s) : std::nullopt;
        if (!drawn) {
            state.SkipWithError("skipped: no first frame within 10 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*drawn - program.started).count());
    }
}
BENCHMARK(BM_TuiFirstFrameInWorkTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The idle UI after its first frame and `settle`: CPU over `window` (as a share of one core), the
// threads' wake-ups a second over that time and the peak resident size at the end.
void tui_idle_measure(benchmark::State& state, std::chrono::seconds window, std::chrono::milliseconds settle)
{
    Scratch scratch;
    for (auto _ : state) {
        PtyProgram program(scratch, {});
        // Start-up work that ends on its own (errand threads, the checkout check) settles first.
        if (!started_at_rest(state, program))
            return;
        program.drain_for(settle);
        const double before = cpu_seconds(program.pid());
        const unsigned long long switches_before = context_switches(program.pid());
        const auto from = Clock::now();
        program.drain_for(window);
        const double used = cpu_seconds(program.pid()) - before;
        const double switches = double(context_switches(program.pid()) - switches_before);
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        state.counters["idle_cpu_percent"] = 100.0 * used / wall;
        state.counters["idle_wakeups_per_s"] = switches / wall;
        state.counters["peak_rss_kib"] = double(quarnel::bench::peak_rss_kib(program.pid()));
        resident_split(state, program.pid());
    }
}

// Goals: CPU below 0.5%, and below 1% over ten seconds; no wake-ups (nothing runs on a timer while
// nothing happens).
void BM_TuiIdle(benchmark::State& state)
{
    tui_idle_measure(state, std::chrono::seconds(state.range(0)), std::chrono::milliseconds(0));
}
BENCHMARK(BM_TuiIdle)->Arg(2)->Arg(10)->Unit(benchmark::kSecond)->Iterations(3);

// The same once the start has quite ended (the terminal had its 1.5 s to answer the notes
// handshake), over 65 s: longer than any round a thread could keep (the peer beat's was 30 s), so
// a timer left anywhere shows as wake-ups (goal: none).
void BM_TuiIdleLong(benchmark::State& state)
{
    tui_idle_measure(state, std::chrono::seconds(state.range(0)), std::chrono::milliseconds(2500));
}
BENCHMARK(BM_TuiIdleLong)->Arg(65)->Unit(benchmark::kSecond)->Iterations(1);

// A chat-completions stream of one answer: `lines` numbered lines in chunks of 25, about the
// size of a provider's deltas.
std::string numbered_answer_stream(size_t lines)
{
    std::string stream;
    for (size_t first = 0; first < lines; first += 25) {
        std::string content;
        for (size_t i = first; i < std::min(lines, first + 25); ++i)
            content += "answer line " + std::to_string(i) + " of the long transcript\\n";
        stream += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
                  "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
    }
    stream += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
              "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
              "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":2,\"total_tokens\":14}}\n\n"
              "data: [DONE]\n\n";
    return stream;
}

// The program against a loopback provider, with a key for it.
const std::vector<std::string> PROVIDER_ARGS{"--model", "test-model@openai"};
std::vector<std::string> provider_env(const LoopbackProvider& provider)
{
    return {"OPENAI_API_KEY=sk-bench",
            "QUARNEL_BASE_URL=http://127.0.0.1:" + std::to_string(provider.port()) + "/v1/chat/completions"};
}

// A typed key on the screen (goal: within 2 ms), and Enter to the provider's answer on the screen
// (goal: within 20 ms), after the first frame.
void BM_TuiKeyEcho(benchmark::State& state)
{
    Scratch scratch;
    static LoopbackProvider provider;
    PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
    if (!started_at_rest(state, program))
        return;
    char key = 'a';
    for (auto _ : state) {
        // Each key comes to a UI at rest, past the frame interval of the one before.
        program.drain_for(30ms);
        const size_t from = program.output_size();
        const auto sent = Clock::now();
        program.type(std::string_view(&key, 1));
        const std::optional<Clock::time_point> shown = program.wait_output(std::string_view(&key, 1), 2s, from);
        if (!shown) {
            state.SkipWithError("skipped: the key was not echoed within 2 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - sent).count());
        key = key == 'z' ? 'a' : char(key + 1);
    }
}
BENCHMARK(BM_TuiKeyEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One typed character on the screen: from the key written to the terminal until the character
// is drawn, and the bytes the program wrote for it (the frame writer sends only what changed).
// Characters are typed one after the other at the end of the input, as a person types; every
// 40 the line is emptied with Ctrl+U outside the timing and the count, so the prompt stays on
// one row.
void BM_TuiTypedCharacter(benchmark::State& state)
{
    Scratch scratch;
    std::ofstream(scratch.dir / "config" / "settings.toml") << "hints = \"off\"\n";
    // An account to start with, or the first start opens the set-up guide, which takes the keys.
    static LoopbackProvider provider;
    PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
    if (!started_at_rest(state, program))
        return;
    size_t bytes = 0;
    size_t typed = 0;
    for (auto _ : state) {
        const size_t from = program.output_size();
        const auto sent = Clock::now();
        if (!program.type("x")) {
            state.SkipWithError("skipped: the terminal took no key");
            return;
        }
        const std::optional<Clock::time_point> drawn = program.wait_output("x", 2s, from);
        if (!drawn) {
            state.SkipWithError("skipped: the typed character was not drawn within 2 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*drawn - sent).count());
        program.drain_for(20ms); // the rest of the same frame
        bytes += program.output_size() - from;
        if (++typed % 40 == 0) {
            program.type("\x15");
            program.drain_for(20ms);
        }
    }
    state.counters["bytes_per_char"] = typed ? double(bytes) / double(typed) : 0;
}
BENCHMARK(BM_TuiTypedCharacter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Enter to a loopback provider's short answer on the screen (goal: within 5 ms). Each answer
// carries its request's number: the Enter's own frame draws the rows above the input again, the
// answer before among them, which must not count as this one.
void BM_TuiEnterToAnswer(benchmark::State& state)
{
    Scratch scratch;
    static LoopbackProvider provider;
    provider.number_answers();
    PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
    if (!started_at_rest(state, program))
        return;
    bool first = true;
    double later_ms = 0;
    double later_to_request_ms = 0;
    for (auto _ : state) {
        program.type("x");
        program.drain_for(50ms);
        const size_t from = program.output_size();
        const int answered = provider.request_count();
        const auto sent = Clock::now();
        program.type("\r");
        const std::optional<Clock::time_point> shown = program.wait_answer(answered, 5s, from);
        if (!shown) {
            state.SkipWithError("skipped: no answer within 5 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*shown - sent).count());
        // The turn's own request: the next one after those answered before the Enter.
        const Clock::time_point asked{std::chrono::nanoseconds(provider.request_ns(answered + 1))};
        const double enter_ms = std::chrono::duration<double, std::milli>(*shown - sent).count();
        const double to_request_ms = std::chrono::duration<double, std::milli>(asked - sent).count();
        // The first Enter of a session also opens its journal and its connection.
        if (first) {
            state.counters["first_enter_ms"] = enter_ms;
            state.counters["first_enter_to_request_ms"] = to_request_ms;
            first = false;
        } else {
            later_ms += enter_ms;
            later_to_request_ms += to_request_ms;
        }
        program.drain_for(300ms); // the turn settles before the next one
    }
    if (state.iterations() > 1) {
        state.counters["later_enter_ms"] = later_ms / double(state.iterations() - 1);
        state.counters["later_enter_to_request_ms"] = later_to_request_ms / double(state.iterations() - 1);
    }
}
BENCHMARK(BM_TuiEnterToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A suggester's answer: the rest of the typed line, as a chat-completions stream.
std::string prediction_stream()
{
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
           "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":"
           "\"parser and run the tests\"}}]}\n\n"
           "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
           "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
           "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\n"
           "data: [DONE]\n\n";
}

// With a suggester model set, the last typed key to the predicted rest of the line drawn as the
// input's grey tail (goal: within 150 ms), the pause the UI waits for before it asks included;
// beside it the part from the request's arrival at the provider to the tail on the screen. Each
// run is a fresh program, so no earlier prediction is at hand.
void BM_TuiKeyToPrediction(benchmark::State& state)
{
    Scratch scratch;
    std::ofstream(scratch.dir / "config" / "settings.toml") << "suggestions = \"test-model@openai\"\n";
    LoopbackProvider provider(prediction_stream());
    double request_to_tail = 0;
    for (auto _ : state) {
        PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
        if (!started_at_rest(state, program))
            return;
        const size_t from = program.output_size();
        const auto sent = Clock::now();
        program.type("fix the ");
        // The tail's first letter may sit under the cursor, drawn apart, so the rest is looked for.
        const std::optional<Clock::time_point> drawn = program.wait_output("arser and run the tests", 10s, from);
        if (!drawn) {
            state.SkipWithError("skipped: no grey tail within 10 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*drawn - sent).count());
        const Clock::time_point asked{std::chrono::nanoseconds(provider.last_request_ns())};
        request_to_tail += std::chrono::duration<double, std::milli>(*drawn - asked).count();
    }
    state.counters["request_to_tail_ms"] = request_to_tail / double(state.iterations());
}
BENCHMARK(BM_TuiKeyToPrediction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The report's last line: the last block of the last session (its first lines have scrolled away
// by then).
constexpr std::string_view LEAN_REPORT_END = "t1999 \xE2\x80\x94 declaration";

// An answer of `blocks` Lean blocks, each with a `sorry`, for the audit to find.
std::string lean_blocks_stream(size_t blocks)
{
    std::string stream;
    for (size_t first = 0; first < blocks; first += 25) {
        std::string content;
        for (size_t i = first; i < std::min(blocks, first + 25); ++i)
            content += "```lean\\ntheorem t" + std::to_string(i) + " : " + std::to_string(i) + " = " +
                       std::to_string(i) + " := sorry\\n```\\n";
        stream += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
                  "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
    }
    stream += "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"test-model\","
              "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"the blocks end here\"},\"finish_reason\":\"stop\"}],"
              "\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":2,\"total_tokens\":14}}\n\n"
              "data: [DONE]\n\n";
    return stream;
}

// Keys typed while `/lean audit --all` reads the project's journals (goal: each echoed within one
// frame, 8.3 ms): one answer of 2,000 Lean blocks makes the session's journal, which is copied
// into QUARNEL_BENCH_LEAN_JOURNALS sessions (10 by default) beside it; then the audit starts and
// a key is typed every 30 ms. Every key is timed; the counters give how many were echoed before
// the report came and the worst of those, the worst of all (the long report itself is drawn by the
// UI) and the audit's time from Enter to its report.
void BM_TuiKeyEchoWhileLeanAuditRuns(benchmark::State& state)
{
    size_t copies = 10;
    if (const char* wanted = std::getenv("QUARNEL_BENCH_LEAN_JOURNALS"))
        copies = std::strtoull(wanted, nullptr, 10);
    Scratch scratch;
    std::ofstream(scratch.dir / "config" / "settings.toml") << "hints = \"off\"\n";
    static LoopbackProvider provider(lean_blocks_stream(2000));
    PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
    if (!started_at_rest(state, program))
        return;
    program.type("prove them\r");
    if (!program.wait_output("the blocks end here", 60s) || !program.wait_quiet(1s, 60s)) {
        state.SkipWithError("skipped: the answer did not come within 60 s");
        return;
    }
    std::filesystem::path journal;
    std::error_code failed;
    for (std::filesystem::recursive_directory_iterator it(scratch.dir / "data", failed), end; !failed && it != end;
         it.increment(failed))
        if (it->path().extension() == ".jsonl" && it->is_regular_file(failed) &&
            std::filesystem::file_size(it->path(), failed) > 50'000)
            journal = it->path();
    if (journal.empty()) {
        state.SkipWithError("skipped: no session journal with the answer");
        return;
    }
    for (size_t i = 0; i < copies; ++i)
        std::filesystem::copy_file(journal, journal.parent_path() / ("1700000000" + std::to_string(100 + i) + ".jsonl"),
                                   failed);
    const size_t before_audit = program.output_size();
    program.type("/lean audit --all\r");
    const auto asked = Clock::now();
    size_t timed = 0;
    double worst_ms = 0;
    double worst_all_ms = 0;
    bool reported = false;
    for (auto _ : state) {
        program.drain_for(30ms);
        reported = reported || program.wait_output(LEAN_REPORT_END, 1ms, before_audit).has_value();
        const size_t from = program.output_size();
        const auto sent = Clock::now();
        program.type("~");
        const std::optional<Clock::time_point> shown = program.wait_output("~", 5s, from);
        if (!shown) {
            state.SkipWithError("skipped: the key was not echoed within 5 s");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(*shown - sent).count();
        state.SetIterationTime(ms / 1000);
        worst_all_ms = std::max(worst_all_ms, ms);
        if (!reported) {
            ++timed;
            worst_ms = std::max(worst_ms, ms);
        }
    }
    const std::optional<Clock::time_point> done = program.wait_output(LEAN_REPORT_END, 120s, before_audit);
    state.counters["keys_during_audit"] = double(timed);
    state.counters["worst_echo_during_audit_ms"] = worst_ms;
    state.counters["worst_echo_ms"] = worst_all_ms;
    state.counters["audit_s"] = done ? std::chrono::duration<double>(*done - asked).count() : -1;
}
BENCHMARK(BM_TuiKeyEchoWhileLeanAuditRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The peak resident size of a short session as a person has it (goal: at most 12 MiB): the first
// frame, ten typed keys, one answer from a loopback provider, then a resize of the terminal.
void BM_TuiPeakRssSession(benchmark::State& state)
{
    Scratch scratch;
    static LoopbackProvider provider;
    for (auto _ : state) {
        PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
        if (!started_at_rest(state, program))
            return;
        for (const char key : std::string_view("say hello!")) {
            program.type(std::string_view(&key, 1));
            program.drain_for(20ms);
        }
        const size_t from = program.output_size();
        program.type("\r");
        if (!program.wait_output("Done.", 5s, from)) {
            state.SkipWithError("skipped: no answer within 5 s");
            return;
        }
        program.drain_for(300ms);
        program.resize(140, 40);
        if (!program.wait_quiet(200ms, 5s)) {
            state.SkipWithError("skipped: the resized screen was not drawn within 5 s");
            return;
        }
        state.counters["peak_rss_kib"] = double(quarnel::bench::peak_rss_kib(program.pid()));
        resident_split(state, program.pid());
    }
}
BENCHMARK(BM_TuiPeakRssSession)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peak resident size once one answer has put 20,000 lines into the transcript (goal: at most
// 25 MiB); a shorter answer beside it shows how the cost grows.
void BM_TuiPeakRssLines(benchmark::State& state)
{
    const size_t lines = size_t(state.range(0));
    LoopbackProvider provider(numbered_answer_stream(lines));
    for (auto _ : state) {
        Scratch scratch;
        PtyProgram program(scratch, PROVIDER_ARGS, provider_env(provider));
        if (!program.ok() || !program.wait_output(INPUT_ROW, 10s)) {
            state.SkipWithError("skipped: no first frame within 10 s");
            return;
        }
        program.drain_for(300ms);
        program.type("x");
        program.drain_for(50ms);
        program.type("\r");
        const auto sent = Clock::now();
        // The answer is drawn once its lines began to show and the terminal stays quiet for 2 s
        // (the frame writer sends only the cells that changed, so a later line's whole text need
        // not pass by).
        const bool settled = program.wait_output("answer line", 60s) && program.wait_quiet(2s, 120s);
        state.counters["settled"] = settled ? 1 : 0;
        if (settled)
            state.counters["answer_drawn_s"] = std::chrono::duration<double>(program.last_output_at() - sent).count();
        state.counters["peak_rss_kib"] = double(quarnel::bench::peak_rss_kib(program.pid()));
        resident_split(state, program.pid());
    }
}
BENCHMARK(BM_TuiPeakRssLines)->Arg(2000)->Arg(20000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
