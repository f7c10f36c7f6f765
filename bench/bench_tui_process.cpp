// The terminal UI as a whole process, measured from outside through a pseudo-terminal: the time
// from the exec to the first frame (the frame that already shows the input row, so a prompt can
// be typed), the CPU the idle UI uses over two seconds, its peak resident size, and a typed
// character's time to the screen with the bytes written for it. Each run gets
// a scratch home and configuration, so it reads no real settings and keeps no real state.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›", drawn with the first frame

// A scratch place for the runs, removed at the end.
struct Scratch {
    std::filesystem::path dir;
    Scratch()
    {
        char name[] = "/tmp/quarnel-tui-bench-XXXXXX";
        if (::mkdtemp(name))
            dir = name;
        for (const char* sub : {"home", "config", "data", "work"})
            std::filesystem::create_directories(dir / sub);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// One program started on the child side of a pseudo-terminal of 100 × 30.
class PtyProgram {
public:
    PtyProgram(const Scratch& scratch, std::vector<std::string> args)
    {
        std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=xterm-256color",
                                     "HOME=" + (scratch.dir / "home").string(),
                                     "XDG_DATA_HOME=" + (scratch.dir / "data").string(),
                                     "QUARNEL_CONFIG_DIR=" + (scratch.dir / "config").string()};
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

    // Reads the terminal until `text` was written; the instant it arrived, or none at the limit.
    std::optional<Clock::time_point> wait_output(std::string_view text, std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_output.find(text) != std::string::npos)
                return Clock::now();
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

    // Writes bytes to the program's terminal, as typed keys.
    bool send(std::string_view bytes) { return ::write(m_master, bytes.data(), bytes.size()) == ssize_t(bytes.size()); }
    size_t output_size() const { return m_output.size(); }
    // Like wait_output, for text written after byte `from` of the output.
    std::optional<Clock::time_point> wait_output_after(size_t from, std::string_view text,
                                                       std::chrono::milliseconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_output.find(text, from) != std::string::npos)
                return Clock::now();
            if (!read_some(end))
                return std::nullopt;
        }
        return std::nullopt;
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

// The peak resident size in KiB (VmHWM), 0 when unknown.
long peak_rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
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

// The idle UI after its first frame: CPU over two seconds (as a share of one core) and the peak
// resident size at the end.
void BM_TuiIdle(benchmark::State& state)
{
    Scratch scratch;
    for (auto _ : state) {
        PtyProgram program(scratch, {});
        if (!program.ok() || !program.wait_output(INPUT_ROW, 10s)) {
            state.SkipWithError("skipped: no first frame within 10 s");
            return;
        }
        // Start-up work that ends on its own (errand threads, the checkout check) settles first.
        program.drain_for(500ms);
        const double before = cpu_seconds(program.pid());
        const auto from = Clock::now();
        program.drain_for(2s);
        const double used = cpu_seconds(program.pid()) - before;
        const double wall = std::chrono::duration<double>(Clock::now() - from).count();
        state.counters["idle_cpu_percent"] = 100.0 * used / wall;
        state.counters["peak_rss_kib"] = double(peak_rss_kib(program.pid()));
    }
}
BENCHMARK(BM_TuiIdle)->Unit(benchmark::kSecond)->Iterations(3);

// One typed character on the screen: from the key written to the terminal until the character
// is drawn, and the bytes the program wrote for it (the frame writer sends only what changed).
// Each character is taken back with Backspace outside the timing, so the prompt stays short.
void BM_TuiTypedCharacter(benchmark::State& state)
{
    Scratch scratch;
    std::ofstream(scratch.dir / "config" / "settings.toml") << "hints = \"off\"\n";
    PtyProgram program(scratch, {});
    if (!program.ok() || !program.wait_output(INPUT_ROW, 10s)) {
        state.SkipWithError("skipped: no first frame within 10 s");
        return;
    }
    program.drain_for(500ms);
    size_t bytes = 0;
    size_t typed = 0;
    for (auto _ : state) {
        const size_t from = program.output_size();
        const auto sent = Clock::now();
        if (!program.send("x")) {
            state.SkipWithError("skipped: the terminal took no key");
            return;
        }
        const std::optional<Clock::time_point> drawn = program.wait_output_after(from, "x", 2s);
        if (!drawn) {
            state.SkipWithError("skipped: the typed character was not drawn within 2 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*drawn - sent).count());
        program.drain_for(20ms); // the rest of the same frame
        bytes += program.output_size() - from;
        ++typed;
        program.send("\x7f");
        program.drain_for(20ms);
    }
    state.counters["bytes_per_char"] = typed ? double(bytes) / double(typed) : 0;
}
BENCHMARK(BM_TuiTypedCharacter)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
