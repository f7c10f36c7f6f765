// The whole program: the interactive session in a real terminal (tmux) owns the project's code
// index and writes `index.v4.bin` (decoded by Python's struct, checksums recomputed with
// python3-xxhash) and tells where it stands on `/index`; a later `quarnel -p` loads the file for
// its symbol call; a damaged file is answered around at once, even while another process holds
// the index lock (flock(1)), and the owner's next start writes a valid file again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "tests/support/process_group.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One project and the homes both the owner and the one-shot runs use.
struct OwnerPlace {
    TempDir dir;
    fs::path work = dir / "work";
    fs::path home = dir / "home";
    fs::path data = dir / "data";
    fs::path config = dir / "config";

    OwnerPlace()
    {
        for (const fs::path& made : {work, home, data, config})
            fs::create_directories(made);
    }
    void write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((work / relative).parent_path());
        std::ofstream(work / relative, std::ios::binary) << text;
    }
    std::optional<fs::path> index_file() const
    {
        std::error_code error;
        for (fs::recursive_directory_iterator it(data, error), end; !error && it != end; it.increment(error))
            if (it->path().filename() == "index.v4.bin")
                return it->path();
        return std::nullopt;
    }
    // Every path under the data directory, with the walk's error, for a failure's message.
    std::string data_listing() const
    {
        std::string out;
        std::error_code error;
        for (fs::recursive_directory_iterator it(data, error), end; !error && it != end; it.increment(error))
            out += it->path().string() + "\n";
        if (error)
            out += "walk stopped: " + error.message() + "\n";
        return out;
    }
    // The interactive session in tmux, started in the project, until it has built a valid file.
    void owner_builds(const std::function<void(TmuxQuarnel&)>& while_running = {}) const
    {
        TmuxQuarnel q;
        TmuxStart start;
        start.cwd = work;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"HOME", home.string()},
                     {"XDG_DATA_HOME", data.string()},
                     {"QUARNEL_CONFIG_DIR", config.string()},
                     {"OPENAI_API_KEY", "sk-test-1"},
                     {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        // One look a try: a rebuild may replace the file between two looks.
        const auto valid = [&] {
            const std::optional<fs::path> file = index_file();
            return file && decode(*file).exit_code == 0;
        };
        EXPECT_TRUE(TmuxQuarnel::wait_for(valid, 30s)) << "no valid index under " << data << ": " << [&] {
            const std::optional<fs::path> file = index_file();
            return file ? decode(*file).err : std::string();
        }();
        if (while_running)
            while_running(q);
        q.send_keys({"C-d"});
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    }
    static ProgramOutput decode(const fs::path& file)
    {
        static const std::string script = read_file(QUARNEL_SOURCE_DIR "/tests/tools/index/index_decode.py");
        return run_python(script, file.string() + "\n");
    }
    // `quarnel -p` in the project against the scripted provider; the answer of the model's first
    // tool call (the last message of the provider's second request).
    std::string oneshot_tool_result(const std::string& script, const std::string& prompt) const
    {
        TmuxTestProvider provider(script);
        ProgramRun run;
        // Far below the index lock's 600 s: a run that waited for the lock would be cut off.
        run.args = {"-k", "5", "60", quarnel_path(), "--model", "test-model@openai", "--url", provider.url(), "-p",
                    prompt};
        run.env = {{"HOME", home.string()},          {"XDG_DATA_HOME", data.string()},
                   {"QUARNEL_CONFIG_DIR", config.string()}, {"OPENAI_API_KEY", "sk-test-1"},
                   {"QUARNEL_PERMISSION", "yolo"},   {"QUARNEL_LANG", "en"}};
        run.unset = {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "QUARNEL_MODEL", "QUARNEL_BASE_URL",
                     "QUARNEL_TASK_PARENT", "QUARNEL_TASK_DEPTH"};
        run.cwd = work.string();
        const ProgramOutput out = run_program("/usr/bin/timeout", run);
        EXPECT_EQ(out.exit_code, 0) << out.err << out.out;
        const ProgramOutput content =
            run_python("import json,sys\nlines=[json.loads(l) for l in sys.stdin if l.strip()]\n"
                       "print(lines[1]['body']['messages'][-1]['content'], end='')",
                       provider.log());
        EXPECT_EQ(content.exit_code, 0) << content.err;
        return content.out;
    }
};

std::set<std::string> table_paths(const ProgramOutput& decoded)
{
    std::set<std::string> paths;
    const std::vector<std::string> lines = output_lines(decoded.out);
    for (size_t i = 1; i < lines.size(); ++i)
        paths.insert(lines[i].substr(0, lines[i].find(' ')));
    return paths;
}

// The lock file of an index directory: beside it, named after it with ".lock".
fs::path lock_file_of(const fs::path& index_file)
{
    const fs::path dir = index_file.parent_path();
    return dir.parent_path() / (dir.filename().string() + ".lock");
}

const char* SYMBOL_SCRIPT = R"([{"tool":"symbol","args":{"name":"main"}},{"text":"Found"}])";

TEST(CodeIndexOwnerProgram, TheOwnerWritesTheFileAndALaterRunFindsItsSymbol)
{
    OwnerPlace place;
    place.write("a.rs", "fn main() {}\n");
    place.write("README.md", "# Readme\n\nhow to build\n");
    place.write(".gitignore", "build/\n");
    place.write("build/gen.rs", "fn generated() {}\n");
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", "."}, {}, {}, {}, place.work.string()}).exit_code, 0);

    // The owner's `/index` tells where its index stands.
    place.owner_builds([](TmuxQuarnel& q) {
        // The file is written a moment before the session hears the build is done: until then
        // `/index` says "building".
        bool told = false;
        for (int i = 0; i < 10 && !told; ++i) {
            q.send_keys({"-l", "/index"});
            q.send_keys({"Enter"});
            told = q.wait_screen("code index (auto): 3 files, ", 2s);
        }
        EXPECT_TRUE(told) << q.screen();
    });
    const std::optional<fs::path> file = place.index_file();
    ASSERT_TRUE(file);
    const ProgramOutput decoded = OwnerPlace::decode(*file);
    ASSERT_EQ(decoded.exit_code, 0) << "python3-xxhash missing? run scripts/setup-deps.sh --tests: " << decoded.err;
    const std::vector<std::string> lines = output_lines(decoded.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("ok 3 ")) << decoded.out;
    // The ignored build/ never reaches the table of files.
    EXPECT_EQ(table_paths(decoded), (std::set<std::string>{".gitignore", "README.md", "a.rs"})) << decoded.out;
    EXPECT_NE(decoded.out.find("\na.rs 1 1 13\n"), std::string::npos) << decoded.out;

    const std::string found = place.oneshot_tool_result(SYMBOL_SCRIPT, "where is main");
    EXPECT_TRUE(found.starts_with("a.rs:1")) << found;
    EXPECT_NE(found.find("fn main() {}"), std::string::npos) << found;
}

// `/index build` over an index already built and loaded builds it afresh: a new file takes the
// old one's place.
TEST(CodeIndexOwnerProgram, IndexBuildOverALoadedIndexWritesItAfresh)
{
    OwnerPlace place;
    place.write("a.rs", "fn main() {}\n");
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", "."}, {}, {}, {}, place.work.string()}).exit_code, 0);
    place.owner_builds([&place](TmuxQuarnel& q) {
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            q.send_keys({"-l", "/index"});
            q.send_keys({"Enter"});
            return q.wait_screen("code index (auto): 1 files, ", 2s);
        })) << q.screen();
        const std::optional<fs::path> file = place.index_file();
        ASSERT_TRUE(file);
        struct stat before {};
        ASSERT_EQ(::stat(file->c_str(), &before), 0);
        q.send_keys({"-l", "/index build"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("code index: building; the sidebar shows how far")) << q.screen();
        // The build writes a new file and moves it over the old one: another inode.
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
            struct stat now {};
            const std::optional<fs::path> current = place.index_file();
            return current && ::stat(current->c_str(), &now) == 0 && now.st_ino != before.st_ino;
        }, 30s)) << q.screen();
    });
}

TEST(CodeIndexOwnerProgram, ADamagedFileIsAnsweredAroundUnderAHeldLockAndRebuiltByTheOwner)
{
    OwnerPlace place;
    place.write("a.rs", "fn main() {}\n");
    place.write("README.md", "# Readme\n");
    place.write(".gitignore", "build/\n");
    place.write("build/gen.rs", "fn generated() {}\n");
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", "."}, {}, {}, {}, place.work.string()}).exit_code, 0);
    place.owner_builds();
    const std::optional<fs::path> file = place.index_file();
    ASSERT_TRUE(file);

    // One byte of section 1 (the paths) flipped: the table entry of section 1 gives its offset.
    std::string bytes = read_file(*file);
    ASSERT_GE(bytes.size(), 256u);
    uint64_t paths_at = 0;
    std::memcpy(&paths_at, bytes.data() + 40 + 16, sizeof paths_at);
    ASSERT_LT(paths_at, bytes.size());
    bytes[paths_at] = static_cast<char>(bytes[paths_at] ^ 0x20);
    std::ofstream(*file, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_NE(OwnerPlace::decode(*file).exit_code, 0);

    // Another process holds the index lock (flock(1) keeps it, its command does not).
    const fs::path held = place.dir / "held";
    const fs::path pids = place.dir / "pids";
    const std::string hold = "flock -o '" + lock_file_of(*file).string() + "' sh -c 'echo $$ > \"" + pids.string() +
                             ".child\"; touch \"" + held.string() + "\"; exec sleep 120' </dev/null >/dev/null 2>&1 & echo $! > '" +
                             pids.string() + "'";
    ASSERT_EQ(run_program(program_path("sh"), {{"-c", hold}, {}, {}, {}, {}}).exit_code, 0);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return fs::exists(held); }, 10s));
    const std::string found = place.oneshot_tool_result(SYMBOL_SCRIPT, "where is main");
    EXPECT_TRUE(found.starts_with("a.rs:1")) << found;
    // The lock was held the whole time.
    EXPECT_EQ(run_program(program_path("flock"), {{"-n", lock_file_of(*file).string(), "true"}, {}, {}, {}, {}}).exit_code,
              1);
    // The sleep first, while its flock (which names the lock's path, in the test's own folder)
    // still tells it for the test's own.
    for (const fs::path& pid_file : {fs::path(pids.string() + ".child"), pids})
        if (const std::string pid = read_file(pid_file); !pid.empty())
            (void)signal_own_process(std::stoi(pid), place.dir.path().string(), SIGTERM);

    // The signal is taken in its own time: the owner starts once the lock is free.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            return run_program(program_path("flock"), {{"-n", lock_file_of(*file).string(), "true"}, {}, {}, {}, {}})
                       .exit_code == 0;
        },
        10s));
    // The owner's next start replaces the damaged file with a valid one.
    place.owner_builds();
    // The walk of the data directory can meet a temporary file as it goes: look again a while.
    std::optional<fs::path> rebuilt;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (rebuilt = place.index_file()).has_value(); }, 10s))
        << place.data_listing();
    const ProgramOutput decoded = OwnerPlace::decode(*rebuilt);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_EQ(table_paths(decoded), (std::set<std::string>{".gitignore", "README.md", "a.rs"})) << decoded.out;
}

} // namespace
} // namespace quarnel::test
