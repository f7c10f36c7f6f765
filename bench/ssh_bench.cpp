// The ssh tools against a loopback sshd, each beside what a person would run instead: a command
// on the kept pipe beside `ssh` over a ControlMaster socket, a 200 MB upload beside `scp`, and
// the tar writer over 20,000 files beside GNU `tar`. Needs openssh-server (scripts/setup-deps.sh
// --tests installs it); without it the ssh benchmarks say so and stop.
#include "bench/scratch_dir.h"
#include "tools/ssh/copy.h"
#include "tools/ssh/ssh_run.h"
#include "tools/ssh/tar/tar_write.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. The spawned programs are handed this environment,
// and with it the PATH they are looked up in.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quarnel::tools::SshCallLimits;
using quarnel::tools::SshOptions;

// A file that cannot be opened gives an empty string, not an error.
std::string ssh_bench_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program with its output thrown away; its exit code, or -1 when it could not start.
int ssh_bench_spawn_wait(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // posix_spawnp wants pointers to non-const char. They point into the strings of `argv`, which
    // outlive the call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three streams go to /dev/null in the child only: it finds no input to wait for, and its
    // messages do not mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Released before the result is looked at, so that the failing path frees them too.
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait; without another try the child would stay unreaped and
    // `status` would still be 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gives -1 as well, the same as one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port in `addr` stays 0, which makes the kernel choose a free one at bind; getsockname then
// reads it back. The socket is closed so that sshd can take the port.
uint16_t ssh_bench_free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Tries a real connection, since only a listening server accepts one, and closes it at once.
bool ssh_bench_listening(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return up;
}

// A loopback sshd with its own host key, the client's key and a configuration naming it "box";
// the process's QUARNEL_SSH_CONFIG points the ssh tools at it. Made once, ended at exit.
struct SshBenchHost {
    fs::path dir;
    fs::path config;
    // Stays -1 until sshd is spawned. The destructor signals only a positive pid, because kill
    // with -1 would reach every process the user may signal.
    pid_t sshd = -1;
    // Empty when the host is ready. The constructor reports its failures here and does not throw;
    // each ssh benchmark looks at it first and skips itself with this text.
    std::string error;

    SshBenchHost()
    {
        // Made first, so it is still there when this host's destructor closes its kept pipes.
        quarnel::tools::ssh_tool_state();
        ::signal(SIGPIPE, SIG_IGN); // as the program does: a host that stops reading is an error, not an end
        dir = quarnel_bench::scratch_dir_shared() / "ssh";
        fs::create_directories(dir / "runtime");
        // Mode 0700, which the XDG rules ask of a runtime directory.
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        if (!fs::exists("/usr/sbin/sshd")) {
            error = "openssh-server is missing: run scripts/setup-deps.sh --tests";
            return;
        }
        // ssh-keygen writes each key as a pair, `host` with `host.pub` and `client` with
        // `client.pub`; the public halves are read further down.
        for (const char* key : {"host", "client"})
            if (ssh_bench_spawn_wait({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / key).string()}) != 0) {
                error = "ssh-keygen failed";
                return;
            }
        std::ofstream(dir / "authorized_keys") << ssh_bench_read(dir / "client.pub");
        if (::geteuid() == 0)
            fs::create_directories("/run/sshd"); // privilege separation wants it when run as root
        // The login is for the user who runs the benchmark, as an sshd without root rights cannot
        // switch to another one.
        const passwd* me = ::getpwuid(::geteuid());
        const std::string user = me ? me->pw_name : "root";
        const uint16_t port = ssh_bench_free_port();
        // Login is by key only, with the one key in authorized_keys. StrictModes is off, so sshd
        // does not judge the owner and modes of the scratch directories above that file.
        std::ofstream(dir / "sshd_config")
            << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << (dir / "host").string()
            << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
            << "\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               "PermitRootLogin prohibit-password\nStrictModes no\nPidFile none\nLogLevel QUIET\n"
               "Subsystem sftp internal-sftp\n"; // scp speaks SFTP
        const std::string pub = ssh_bench_read(dir / "host.pub");
        // host.pub reads "type key comment"; cutting at the last space drops the comment. The host
        // and port in front, with the host in brackets, are how known_hosts names a server on a
        // port other than 22. With this line ssh knows the host key and has no question to ask.
        std::ofstream(dir / "known_hosts") << "[127.0.0.1]:" << port << " " << pub.substr(0, pub.rfind(' ')) << "\n";
        config = dir / "ssh_config";
        // IdentitiesOnly limits ssh to the client key named here, so that keys in the person's
        // agent are not offered first.
        std::ofstream(config) << "Host box\n  HostName 127.0.0.1\n  Port " << port << "\n  User " << user
                              << "\n  IdentityFile " << (dir / "client").string() << "\n  IdentitiesOnly yes"
                              << "\n  UserKnownHostsFile " << (dir / "known_hosts").string() << "\n";
        // Kept in a variable of its own because `args` holds a pointer into it until the spawn is
        // done.
        const std::string conf = (dir / "sshd_config").string();
        // `-D` keeps sshd in the foreground. Otherwise it would fork and its first process would
        // end, and the stored pid would no longer be the server that the destructor has to stop.
        // The full path is needed as well: sshd refuses to start without it.
        std::vector<char*> args{const_cast<char*>("/usr/sbin/sshd"), const_cast<char*>("-D"), const_cast<char*>("-f"),
                                const_cast<char*>(conf.c_str()), nullptr};
        if (posix_spawn(&sshd, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            error = "sshd did not start";
            return;
        }
        // The spawn returns before sshd has opened its port, so the port is tried about every 20
        // ms for up to 10 s. On a timeout the pid is already stored, and the destructor still ends
        // the process.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ssh_bench_listening(port)) {
            if (std::chrono::steady_clock::now() > until) {
                error = "sshd did not listen within 10 s";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::setenv("QUARNEL_SSH_CONFIG", config.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    }
    ~SshBenchHost()
    {
        // The kept pipes are closed while sshd still runs; only then is it told to end, and waited
        // for, so that no zombie is left.
        quarnel::tools::ssh_tool_state_shutdown();
        if (sshd > 0) {
            ::kill(sshd, SIGTERM);
            ::waitpid(sshd, nullptr, 0);
        }
    }
    // The ssh words that reach "box" the way the person's own ssh would.
    std::vector<std::string> ssh_words(std::vector<std::string> more) const
    {
        // `-F` makes ssh read the benchmark's configuration in place of the person's own, and
        // BatchMode makes it fail where it would otherwise stop to ask.
        std::vector<std::string> words{"ssh", "-F", config.string(), "-o", "BatchMode=yes"};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
};

// Built by the first ssh benchmark that runs, so a run of the tar benchmarks alone starts no sshd.
// A failed set-up is not tried again: each later benchmark sees the same error.
SshBenchHost& ssh_bench_host()
{
    static SshBenchHost host;
    return host;
}

// A file of `size` bytes that does not compress, made once per size.
const fs::path& ssh_bench_payload(size_t size)
{
    // The first call's size decides the file, and later calls get that same path. Both callers
    // pass SSH_BENCH_UPLOAD.
    static const fs::path path = [size] {
        const fs::path made = quarnel_bench::scratch_dir_shared() / "payload.bin";
        std::ofstream out(made, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<uint64_t> block(1 << 16);
        // Whole blocks of 65,536 words, 512 KiB each, are written, so a size is rounded up to the
        // next block. 200 MiB is exactly 400 blocks, and the byte rates reported below are
        // therefore exact.
        for (size_t written = 0; written < size; written += block.size() * 8) {
            for (uint64_t& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
        return made;
    }();
    return path;
}

// 200 MiB, which is 209,715,200 bytes.
constexpr size_t SSH_BENCH_UPLOAD = 200u << 20;

void BM_SshRunKeptPipe(benchmark::State& state)
{
    SshBenchHost& host = ssh_bench_host();
    if (!host.error.empty())
        return state.SkipWithError(host.error.c_str());
    quarnel::tools::SshToolState& tools = quarnel::tools::ssh_tool_state();
    // The first call pays for the connection; what is measured is every call after it.
    auto first = quarnel::tools::ssh_run_one(tools, "box", "true", {}, SshOptions{}, SshCallLimits{});
    if (!first)
        return state.SkipWithError(quarnel::tools::ssh_failure_text(first.error()).c_str());
    for (auto _ : state) {
        // The answer is compared in each round, so that a broken pipe failing quickly is not taken
        // for a fast one.
        auto answer = quarnel::tools::ssh_run_one(tools, "box", "echo ok", {}, SshOptions{}, SshCallLimits{});
        if (!answer || answer->out != "ok\n")
            return state.SkipWithError("the kept pipe's answer was not \"ok\"");
        benchmark::DoNotOptimize(answer);
    }
}
// Wall time, because most of the work is done in other processes and this thread's CPU time would
// miss it.
BENCHMARK(BM_SshRunKeptPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SshControlMaster(benchmark::State& state)
{
    SshBenchHost& host = ssh_bench_host();
    if (!host.error.empty())
        return state.SkipWithError(host.error.c_str());
    // ssh replaces `%C` with a hash of the connection's details, which keeps the name short: the
    // path of a Unix socket may have only about a hundred bytes.
    const std::string socket = "ControlPath=" + (host.dir / "cm-%C").string();
    // This untimed call opens the master connection. ControlPersist leaves it in the background
    // for 120 s after its last use, so the measured calls find it there.
    if (ssh_bench_spawn_wait(host.ssh_words({"-o", "ControlMaster=auto", "-o", socket, "-o", "ControlPersist=120", "box", "true"})) != 0)
        return state.SkipWithError("ssh with a ControlMaster did not connect");
    // Each round starts a new ssh process that joins the master through the socket, so the time
    // holds a process start but no new key exchange.
    const std::vector<std::string> words = host.ssh_words({"-o", socket, "box", "echo", "ok"});
    for (auto _ : state)
        if (ssh_bench_spawn_wait(words) != 0)
            return state.SkipWithError("ssh over the control socket failed");
    // Tells the master to end now and not only when its 120 s have run out.
    ssh_bench_spawn_wait(host.ssh_words({"-o", socket, "-O", "exit", "box"}));
}
BENCHMARK(BM_SshControlMaster)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SshPut200MB(benchmark::State& state)
{
    SshBenchHost& host = ssh_bench_host();
    if (!host.error.empty())
        return state.SkipWithError(host.error.c_str());
    const fs::path& payload = ssh_bench_payload(SSH_BENCH_UPLOAD);
    const fs::path remote = host.dir / "put.bin";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(remote); // or the upload finds the file unchanged and sends nothing
        state.ResumeTiming();
        auto answer = quarnel::tools::ssh_put_run(quarnel::tools::ssh_tool_state(), "box", payload, remote.string(),
                                                  SshOptions{}, SshCallLimits{});
        if (!answer)
            return state.SkipWithError(quarnel::tools::ssh_failure_text(answer.error()).c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SSH_BENCH_UPLOAD));
}
// Three rounds are fixed, 600 MiB in all; otherwise the library would choose the number itself.
BENCHMARK(BM_SshPut200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Scp200MB(benchmark::State& state)
{
    SshBenchHost& host = ssh_bench_host();
    if (!host.error.empty())
        return state.SkipWithError(host.error.c_str());
    const fs::path& payload = ssh_bench_payload(SSH_BENCH_UPLOAD);
    const fs::path remote = host.dir / "scp.bin";
    // scp uses the same configuration and host as the tool, but makes a new connection in each
    // round, and its login is part of the measured time.
    const std::vector<std::string> words{"scp", "-q", "-F", host.config.string(), "-o", "BatchMode=yes",
                                         payload.string(), "box:" + remote.string()};
    for (auto _ : state) {
        state.PauseTiming();
        // Removed with the clock stopped, so that scp creates a new file in each round, as the
        // tool's upload does.
        fs::remove(remote);
        state.ResumeTiming();
        if (ssh_bench_spawn_wait(words) != 0)
            return state.SkipWithError("scp failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SSH_BENCH_UPLOAD));
}
BENCHMARK(BM_Scp200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int TAR_BENCH_DIRS = 200;
constexpr int TAR_BENCH_FILES_PER_DIR = 100;

// 20,000 small files in 200 directories.
const fs::path& tar_bench_tree()
{
    static const fs::path root = [] {
        const fs::path made = quarnel_bench::scratch_dir_shared() / "tree";
        for (int d = 0; d < TAR_BENCH_DIRS; ++d) {
            const fs::path dir = made / ("dir" + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < TAR_BENCH_FILES_PER_DIR; ++f)
                std::ofstream(dir / ("file" + std::to_string(f) + ".txt")) << "line " << d << ' ' << f << '\n';
        }
        return made;
    }();
    return root;
}

// Both write the archive into a regular file: GNU tar reads nothing when its output is /dev/null.
void BM_TarWrite20000Files(benchmark::State& state)
{
    const fs::path& tree = tar_bench_tree();
    const fs::path out_path = quarnel_bench::scratch_dir_shared() / "ours.tar";
    uint64_t files = 0;
    for (auto _ : state) {
        // Opening with "wb" empties the archive of the round before, so every round writes a whole
        // one.
        FILE* out = std::fopen(out_path.c_str(), "wb");
        const quarnel::tools::ssh::TarSink sink = [out](std::string_view bytes) -> quarnel::Result<void> {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            return {};
        };
        // New in each round, so that the "files" counter tells of one archive and not of the sum.
        quarnel::tools::ssh::TarStats stats;
        auto written = quarnel::tools::ssh::tar_write_dir(tree, "", sink, stats);
        // A tar archive ends with two blocks of 512 zero bytes. They are written here, after the
        // tree, because the end belongs to the whole archive and not to one directory.
        static const char end[1024] = {};
        std::fwrite(end, 1, sizeof(end), out);
        // Closed before the result is checked, so the failing path closes it too. The close also
        // writes out what stdio still buffers, inside the measured time.
        std::fclose(out);
        if (!written)
            return state.SkipWithError("the tar writer failed");
        files = stats.files;
    }
    state.counters["files"] = double(files);
}
BENCHMARK(BM_TarWrite20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GnuTar20000Files(benchmark::State& state)
{
    const fs::path& tree = tar_bench_tree();
    const fs::path out_path = quarnel_bench::scratch_dir_shared() / "gnu.tar";
    // `-C` with "." stores names relative to the tree. The time includes the start of the tar
    // process, which the writer above does not have.
    const std::vector<std::string> words{"tar", "-cf", out_path.string(), "-C", tree.string(), "."};
    for (auto _ : state)
        if (ssh_bench_spawn_wait(words) != 0)
            return state.SkipWithError("GNU tar failed");
}
BENCHMARK(BM_GnuTar20000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
