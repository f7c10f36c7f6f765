/*
 * Checks how `quarnel plugin` finds the companion program `quarnel-plugc`, starts it and passes on
 * its result. The fixture copies quarnel into a temporary directory and puts another directory
 * first on PATH, so a test decides where a companion stands by writing a shell script into either.
 * The last test calls the exit code conversion directly.
 */
#include "cli/plugin.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace quarnel::test {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body)
{
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file that is still open for writing, so it must be closed before a test runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// A copy of quarnel in its own directory, so that a companion can stand beside it.
struct PluginFixture {
    // The members below are built from this path, so it has to be declared first.
    TempDir dir;
    fs::path bin = dir / "bin";
    fs::path quarnel = bin / "quarnel";
    fs::path path_dir = dir / "path";

    PluginFixture()
    {
        fs::create_directories(bin);
        fs::create_directories(path_dir);
        fs::copy_file(quarnel_path(), quarnel);
    }

    ProgramOutput run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::string stdin_text = {}) const
    {
        args.insert(args.begin(), "plugin");
        // emplace leaves a PATH given by the caller alone. The system directories stay on it
        // because the scripts call `cat`.
        env.emplace("PATH", path_dir.string() + ":/usr/bin:/bin");
        return run_program(quarnel.string(), {.args = args, .env = env, .unset = {"QUARNEL_LANG"}, .stdin_text = stdin_text});
    }
};

TEST(DispatchPlugin, CompanionBesideTheProgramGetsTheWordsAndTheStreams)
{
    PluginFixture f;
    write_script(f.bin / "quarnel-plugc",
                 "printf '%s|' \"$@\"; echo; cat; echo \"err\" >&2; "
                 "echo \"key=${OPENAI_API_KEY-unset} anthropic=${ANTHROPIC_API_KEY-unset} other=${PLUGIN_TEST_VAR-unset}\"; exit 7");
    // A decoy: if PATH were searched first, both the output and the exit code would differ.
    write_script(f.path_dir / "quarnel-plugc", "echo wrong one; exit 0");
    const auto result = f.run({"list", "--json", "two words"},
                              {{"OPENAI_API_KEY", "sk-1"}, {"ANTHROPIC_API_KEY", "sk-2"}, {"PLUGIN_TEST_VAR", "kept"}},
                              "from stdin\n");
    EXPECT_EQ(result.exit_code, 7);
    // "two words" arrives as one argument. The shell form ${NAME-unset} prints "unset" for a
    // missing variable but not for an empty one, so the two provider keys were really removed.
    EXPECT_EQ(result.out, "list|--json|two words|\nfrom stdin\nkey=unset anthropic=unset other=kept\n");
    EXPECT_EQ(result.err, "err\n");
}

TEST(DispatchPlugin, ADirectoryOfThatNameBesideTheProgramIsNotTaken)
{
    PluginFixture f;
    fs::create_directories(f.bin / "quarnel-plugc");
    write_script(f.path_dir / "quarnel-plugc", "echo from path; exit 0");
    const auto result = f.run({});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "from path\n");
}

// A companion that a signal ended has failed; its end must never read as success.
TEST(DispatchPlugin, ACompanionEndedBySignalIsAFailure)
{
    struct Case {
        const char* body;
        int code;
    };
    // `$$` is the script's own process, so the companion itself dies by the signal. SIGKILL is 9
    // and gives 128 + 9 = 137.
    const Case cases[] = {
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -SEGV $$", 128 + SIGSEGV},
        {"exit 0", 0},
        {"exit 255", 255},
    };
    for (const Case& c : cases) {
        PluginFixture f;
        write_script(f.bin / "quarnel-plugc", c.body);
        EXPECT_EQ(f.run({}).exit_code, c.code) << c.body;
    }
}

TEST(DispatchPlugin, NoCompanionAnywhere)
{
    PluginFixture f;
    const auto result = f.run({"x"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quarnel: `quarnel-plugc` will not start: No such file or directory\n"
                          "the plugin author's commands live in `quarnel-plugc`, beside `quarnel`\n");
}

TEST(DispatchPlugin, ExitCodesAreClampedIntoAByte)
{
    struct Case {
        std::optional<int> code;
        std::optional<int> signal;
        uint8_t result;
    };
    // Each case sets either a code or a signal. Signal 200 would give 328 and is held at 255; the
    // code -1 is raised to 0.
    const Case cases[] = {
        {300, std::nullopt, 255}, {-1, std::nullopt, 0}, {3, std::nullopt, 3},
        {std::nullopt, SIGKILL, 137}, {std::nullopt, 200, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::plugin_exit_code(c.code, c.signal), c.result);
}

} // namespace
} // namespace quarnel::test
