// `quarnel --rpc` as an editor drives it, on its pipes: the round trip of a request the server
// answers itself (`tools.list`), of a prompt against a provider on loopback, and a prompt whose
// answer is 10 MB of text, streamed back as `session.progress` notifications.
#include "loopback_provider.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch home for the server's configuration and data; removed at the end.
struct RpcHome {
    // Holds two subdirectories once constructed: `home`, which the child's HOME and XDG variables
    // point into, and `work`, which the child makes its current directory.
    fs::path root;
    RpcHome()
    {
        // `mkdtemp` rewrites the XXXXXX in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/quarnel-rpc-bench-XXXXXX";
        if (::mkdtemp(pattern))
            root = pattern;
        fs::create_directories(root / "home");
        fs::create_directories(root / "work");
    }
    ~RpcHome()
    {
        // The error-code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// The server on two pipes; its lines read with a bounded wait.
class RpcServer {
public:
    RpcServer(const RpcHome& home, int provider_port)
    {
        // `in` carries requests to the server's standard input and `out` carries its standard
        // output back. O_CLOEXEC closes the original descriptors at `execve`, while the `dup2`
        // copies on 0 and 1 stay open. Were the child to keep a copy of `in[1]`, closing `m_in`
        // here would never give it end of input.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string h = (home.root / "home").string();
        const std::string url = "http://127.0.0.1:" + std::to_string(provider_port) + "/v1/chat/completions";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            if (::chdir((home.root / "work").c_str()) != 0)
                ::_exit(127);
            // The whole environment is replaced, so the developer's own settings and keys cannot
            // change what is measured. `envp` below only points into these strings, so they must
            // live until `execve`.
            const std::vector<std::string> env = {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config",
                                                  "XDG_DATA_HOME=" + h + "/.local/share", "XDG_STATE_HOME=" + h + "/.local/state",
                                                  "XDG_CACHE_HOME=" + h + "/.cache", "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                                  "OPENAI_API_KEY=sk-bench"};
            std::vector<char*> envp;
            for (const std::string& e : env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            const char* argv[] = {QUARNEL_PROGRAM, "--rpc", "--model", "test-model@openai", "--url", url.c_str(), nullptr};
            ::execve(QUARNEL_PROGRAM, const_cast<char**>(argv), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of one pipe and the read end of the other. After a failed
        // `fork` these are set as well, and only `m_pid` tells `ok()` that there is no server.
        m_in = in[1];
        m_out = out[0];
    }
    ~RpcServer()
    {
        // Closed before the wait, since this is the end of input that tells the server to finish.
        if (m_in >= 0)
            ::close(m_in);
        if (m_pid > 0) {
            // If the loop reaps the child, the `waitpid` after it returns -1 rather than 0, and
            // the kill is skipped. Only a child still running after 500 polls of 10 ms yields 0
            // there.
            int status = 0;
            // End of input ends the server; a stuck one is killed after five seconds.
            for (int i = 0; i < 500 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                ::usleep(10000);
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        // Closed after the child is gone, so that output it writes while shutting down does not
        // meet a broken pipe.
        if (m_out >= 0)
            ::close(m_out);
    }
    bool ok() const { return m_pid > 0; }

    bool send(const std::string& line)
    {
        const std::string bytes = line + "\n";
        size_t done = 0;
        // A pipe may accept only part of the bytes, so the rest is sent from `done` onwards.
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // The next line, or none after 30 s of silence or at the end.
    std::optional<std::string> line()
    {
        for (;;) {
            // The search resumes at `m_scanned`, so a long line arriving in many chunks is not
            // scanned again from its start. With "abc" buffered, `m_scanned` becomes 3; once "d\n"
            // is appended, the search starts at 3 and finds the newline at 4.
            if (const size_t end = m_buffer.find('\n', m_scanned); end != std::string::npos) {
                std::string got = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                // What follows the line just removed has not been searched yet and may already
                // hold further complete lines.
                m_scanned = 0;
                m_bytes += got.size() + 1;
                return got;
            }
            m_scanned = m_buffer.size();
            pollfd readable{m_out, POLLIN, 0};
            // The 30 seconds apply to each wait for bytes, not to the whole line: each chunk that
            // arrives starts the limit anew.
            if (::poll(&readable, 1, 30000) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // At end of output an unterminated rest stays in `m_buffer` and is not returned as a
            // line.
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, size_t(n));
        }
    }
    // Reads lines until the answer to `id`; false when it never comes.
    bool answer(int id, size_t* notifications = nullptr)
    {
        // The trailing comma keeps id 1 from matching id 12. It also means the server must write
        // its JSON without spaces here and put another member after the id.
        const std::string marker = "\"id\":" + std::to_string(id) + ",";
        while (std::optional<std::string> got = line()) {
            if (got->find(marker) != std::string::npos) {
                // Stored before the error check, so that a caller can quote an error answer
                // through `last_answer()`. An answer holding an `error` member makes the result
                // false too.
                m_last = *got;
                return got->find("\"error\":") == std::string::npos;
            }
            if (notifications)
                ++*notifications;

        }
        return false;
    }
    uint64_t bytes_read() const { return m_bytes; }
    const std::string& last_answer() const { return m_last; }
    // A fresh conversation, so that every prompt sends the same request.
    bool reset(int id)
    {
        // `id` must be new to this server, as the answer is recognised by it alone.
        return send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"session.reset"})") && answer(id);
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    // The first `m_scanned` bytes of `m_buffer` are known to hold no newline.
    size_t m_scanned = 0;
    uint64_t m_bytes = 0;
    std::string m_last;
};

void BM_RpcToolsListRoundTrip(benchmark::State& state)
{
    // The library may call this function several times while it settles the iteration count. The
    // statics are built once and outlive each call's server, which is started afresh, outside the
    // timed loop.
    static RpcHome home;
    static LoopbackProvider provider;
    RpcServer server(home, provider.port());
    if (!server.ok()) {
        state.SkipWithError("the server did not start");
        return;
    }
    int id = 0;
    for (auto _ : state) {
        ++id;
        if (!server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools.list"})") ||
            !server.answer(id)) {
            state.SkipWithError("no answer to tools.list");
            return;
        }
    }
}
// The work happens in another process, so this process's CPU time would miss it; wall time is used
// instead.
BENCHMARK(BM_RpcToolsListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RpcPromptRoundTrip(benchmark::State& state)
{
    static RpcHome home;
    static LoopbackProvider provider;
    RpcServer server(home, provider.port());
    if (!server.ok()) {
        state.SkipWithError("the server did not start");
        return;
    }
    int id = 0;
    for (auto _ : state) {
        // Prompts and resets share one counter: the first pass prompts with id 1 and resets with
        // 2, the next uses 3 and 4.
        ++id;
        if (!server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"session.prompt","params":{"text":"say done"}})") ||
            !server.answer(id)) {
            // After a timeout the quoted answer is that of an earlier request, or empty if there
            // was none.
            state.SkipWithError(("no answer to session.prompt: " + server.last_answer().substr(0, 300)).c_str());
            return;
        }
        state.PauseTiming();
        const bool fresh = server.reset(++id);
        state.ResumeTiming();
        if (!fresh) {
            state.SkipWithError("no answer to session.reset");
            return;
        }
    }
}
BENCHMARK(BM_RpcPromptRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10 MB of answer text in 10,000 deltas of 1,000 bytes.
std::string large_answer_stream()
{
    // Varied words, so that the stream reads as prose and no repetition guard cuts it.
    static constexpr const char* WORDS[] = {"parser", "token", "stream", "buffer", "thread", "index", "query",
                                            "result", "table", "column", "page", "cache", "socket", "answer"};
    // A fixed seed for the xorshift steps below gives the same text on every run.
    uint64_t seed = 88172645463325252ull;
    std::string stream;
    stream.reserve(11'000'000);
    for (int i = 0; i < 10'000; ++i) {
        std::string text;
        // The longest word with ". " adds 8 bytes, so a delta ends at 1,000 to 1,007 bytes. The
        // words hold no quotes or backslashes, which lets the text go into the JSON unescaped.
        while (text.size() < 1000) {
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            text += WORDS[seed % 14];
            text += seed % 9 == 0 ? ". " : " ";
        }
        stream += R"(data: {"id":"c1","object":"chat.completion.chunk","model":"test-model","choices":[{"index":0,"delta":{"content":")" +
                  text + "\"}}]}\n\n";
    }
    stream += R"(data: {"id":"c1","object":"chat.completion.chunk","model":"test-model","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":2500000,"total_tokens":2500012}})"
              "\n\ndata: [DONE]\n\n";
    return stream;
}

void BM_RpcTenMegabyteAnswer(benchmark::State& state)
{
    static RpcHome home;
    static LoopbackProvider provider(large_answer_stream());
    RpcServer server(home, provider.port());
    if (!server.ok()) {
        state.SkipWithError("the server did not start");
        return;
    }
    int id = 0;
    // Summed over all passes; `kAvgIterations` divides it into a figure per prompt.
    size_t notifications = 0;
    for (auto _ : state) {
        ++id;
        if (!server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"session.prompt","params":{"text":"write a lot"}})") ||
            !server.answer(id, &notifications)) {
            state.SkipWithError(("no answer to session.prompt: " + server.last_answer().substr(0, 300)).c_str());
            return;
        }
        state.PauseTiming();
        const bool fresh = server.reset(++id);
        state.ResumeTiming();
        if (!fresh) {
            state.SkipWithError("no answer to session.reset");
            return;
        }
    }
    // Counts each line returned with its newline, including the final answers and the answers to
    // the resets.
    state.SetBytesProcessed(int64_t(server.bytes_read()));
    state.counters["notifications"] = benchmark::Counter(double(notifications), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RpcTenMegabyteAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
