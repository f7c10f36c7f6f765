// Bad input and pipes through the built program: `quarnel -p` against the scripted provider
// (provider_server.py, chat completions) with binary output, a prompt that is not UTF-8, a file
// too large to search, a command that prints megabytes, a refused call, an answer in several
// messages, a reader on a pipe, and a command whose output is larger than the program may hold.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using quarnel::test::oneshot_python_reads;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

// A run's home whose runs work in its "work" folder, against the scripted provider.
struct FaultsHome : quarnel::test::OneshotHome {
    FaultsHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    std::vector<std::string> args(const OneshotProvider& server, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> all = {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    ProgramOutput run(const OneshotProvider& server, const std::vector<std::string>& extra,
                      const std::string& mode = "yolo", const std::string& input = "") const
    {
        return quarnel(args(server, extra), {{"QUARNEL_PERMISSION", mode}}, input);
    }

    // The command line that runs quarnel with `extra` in a shell line, arguments quoted.
    std::string command(const OneshotProvider& server, const std::vector<std::string>& extra) const
    {
        std::string line = "QUARNEL_PERMISSION=yolo \"$Q\"";
        for (const std::string& word : args(server, extra))
            line += " '" + word + "'";
        return line;
    }
};

// Python over the provider's log: the content of the last message of request `index`.
std::string faults_last_content(const OneshotProvider& server, int index)
{
    std::string content =
        oneshot_python_reads(server.log(), "lines[" + std::to_string(index) + "]['body']['messages'][-1]['content']");
    if (content.ends_with('\n'))
        content.pop_back(); // the line feed of print
    return content;
}

// Every request body the provider got was JSON (a body with bytes that are not UTF-8 is not).
std::string faults_bodies_are_json(const OneshotProvider& server)
{
    return oneshot_python_reads(server.log(), "[isinstance(r['body'], dict) for r in lines]");
}

// Bytes that are not UTF-8 never reach the request: the output of `cat` of a binary file (escape
// bytes before lead bytes included) and a Latin-1 file read with `read` become U+FFFD.
TEST(OneshotFaults, BinaryOutputReachesTheProviderAsUtf8)
{
    FaultsHome home;
    std::string binary;
    for (int round = 0; round < 300; ++round)
        for (int byte = 0; byte < 256; ++byte)
            binary.push_back(static_cast<char>(byte));
    quarnel::test::oneshot_write_file(home.work() / "blob.bin", binary);
    quarnel::test::oneshot_write_file(home.work() / "latin.txt", "caf\xe9 cr\xe8me\n");
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"cat blob.bin"}},
        {"tool":"bash","args":{"command":"head -c 300 blob.bin"}},
        {"tool":"read","args":{"path":"latin.txt"}},{"text":"Seen"}])");
    const ProgramOutput run = home.run(server, {"-p", "look at the files"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Seen\n");
    EXPECT_EQ(faults_bodies_are_json(server), "[True, True, True, True]\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "'\\ufffd' in lines[1]['body']['messages'][-1]['content']"), "True\n");
    EXPECT_NE(faults_last_content(server, 3).find("caf\uFFFD cr\uFFFDme"), std::string::npos) << faults_last_content(server, 3);
}

// A prompt on stdin in another encoding is sent with its stray bytes as U+FFFD, never refused as
// empty.
TEST(OneshotFaults, APromptOnStdinThatIsNotUtf8IsStillThePrompt)
{
    FaultsHome home;
    OneshotProvider server("chat", R"([{"text":"Fixed"}])");
    const ProgramOutput run = home.run(server, {"-p"}, "yolo", "fix the caf\xe9 menu\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Fixed\n");
    EXPECT_EQ(faults_last_content(server, 0), "fix the caf\uFFFD menu");
}

// A file over the size a search reads is named with its size and the limit, in the directory
// search and in the search of that file alone.
TEST(OneshotFaults, GrepSaysWhichFilesWereTooLargeToSearch)
{
    FaultsHome home;
    {
        std::ofstream big(home.work() / "big.log", std::ios::binary);
        const std::string line(99, 'x');
        for (int i = 0; i < 94'000; ++i)
            big << line << '\n';
        big << "the needle\n";
    }
    quarnel::test::oneshot_write_file(home.work() / "small.txt", "no match here\n");
    OneshotProvider server("chat", R"([{"tool":"grep","args":{"pattern":"needle"}},
        {"tool":"grep","args":{"pattern":"needle","path":"big.log"}},{"text":"Searched"}])");
    const ProgramOutput run = home.run(server, {"-p", "find the needle"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string skipped = "not searched, larger than the 8.0 MiB a search reads: big.log (9.0 MiB)";
    const std::string whole = faults_last_content(server, 1);
    EXPECT_TRUE(whole.starts_with("no matches; files looked through: 1; " + skipped)) << whole;
    const std::string alone = faults_last_content(server, 2);
    EXPECT_TRUE(alone.starts_with("no matches; files looked through: 0; " + skipped)) << alone;
}

// The note of a cut command output names the file that holds the whole output and its real size,
// through the cut to the model's limit; so does the output of one whose head ends inside a colour
// sequence.
TEST(OneshotFaults, TheTruncationNoteNamesTheWholeOutputAndItsSize)
{
    struct Case {
        std::string command; // as a JSON string's content
        std::string words;
    };
    const Case cases[] = {
        {"head -c 3000000 /dev/zero | tr '\\\\0' a", "all 2.9 MiB"},
        {"python3 -c \\\"import sys; sys.stdout.write('xy\\\\x1b[31m'*3000 + 'b'*40000)\\\"", "all 59 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FaultsHome home;
        OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":")" + c.command + R"("}},
            {"text":"Long"}])");
        const ProgramOutput run = home.run(server, {"-p", "print a lot"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::string result = faults_last_content(server, 1);
        EXPECT_LE(result.size(), 16'384u);
        const size_t at = result.find("… output truncated: " + c.words + " of it is in ");
        ASSERT_NE(at, std::string::npos) << result.substr(0, 600);
        const std::string path = result.substr(at, result.find(" — ", at) - at);
        EXPECT_TRUE(path.ends_with("-out.txt")) << path;
        EXPECT_EQ(result.find("-bash.txt"), std::string::npos);
    }
}

// A call the permission pass refused is said on stderr in text mode, with and without -v.
TEST(OneshotFaults, ARefusedCallIsShownOnStderr)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        FaultsHome home;
        OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"touch made.txt"}},{"text":"done"}])");
        std::vector<std::string> extra = {"-p", "make the file"};
        if (verbose)
            extra.push_back("-v");
        const ProgramOutput run = home.run(server, extra, "ask");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        EXPECT_FALSE(std::filesystem::exists(home.work() / "made.txt"));
        EXPECT_NE(run.err.find("quarnel: bash: not allowed: ask mode, and there is nobody to ask (started without a "
                               "terminal)\n"),
                  std::string::npos)
            << run.err;
    }
}

// With -v a failed call is told with its whole result, what the model read of it; without -v
// nothing of it is.
TEST(OneshotFaults, VerboseTellsAFailedCallsWholeResult)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        FaultsHome home;
        OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"echo line one; echo line two; exit 3"}},
            {"text":"done"}])");
        std::vector<std::string> extra = {"-p", "run it"};
        if (verbose)
            extra.push_back("-v");
        const ProgramOutput run = home.run(server, extra, "yolo");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        EXPECT_EQ(run.err.find("\u00b7 bash: line one\nline two\n\nexit code 3\n") != std::string::npos, verbose)
            << run.err;
        EXPECT_EQ(run.err.find("line one") != std::string::npos, verbose) << run.err;
    }
}

// With -v each call is told as it starts, with its summary, and so is the verdict of the model
// that judged it in auto mode; without -v neither is.
TEST(OneshotFaults, VerboseTellsEachCallAsItStartsAndItsJudgesVerdict)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        FaultsHome home;
        OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"touch made.txt"}},
            {"text":"{\"verdicts\":[{\"id\":\"c1\",\"decision\":\"allow\",\"reason\":\"asked for\"}]}"},
            {"text":"done"}])");
        std::vector<std::string> extra = {"-p", "make the file"};
        if (verbose)
            extra.push_back("-v");
        const ProgramOutput run = home.run(server, extra, "auto");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "done\n");
        EXPECT_TRUE(std::filesystem::exists(home.work() / "made.txt"));
        const std::string told = "\u00b7 auto approve [test-model] bash: asked for\n\u00b7 bash touch made.txt\n";
        EXPECT_EQ(run.err.find(told) != std::string::npos, verbose) << run.err;
        EXPECT_EQ(run.err.find("touch made.txt") != std::string::npos, verbose) << run.err;
    }
}

// The messages of one answer are lines of their own on stdout.
TEST(OneshotFaults, TextBeforeAndAfterAToolCallAreSeparateLines)
{
    FaultsHome home;
    OneshotProvider server("chat", R"([{"text":"Let me look.","tool":"bash","args":{"command":"true"}},
        {"text":"Fixed it."}])");
    const ProgramOutput run = home.run(server, {"-p", "fix it"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Let me look.\nFixed it.\n");
}

// A reader on a pipe gets each line as its event happens: the lines before a slow answer come
// well before the lines of that answer, in JSON and in text mode.
TEST(OneshotFaults, LinesReachAPipeAsTheyHappen)
{
    const std::string stamp = " | " + quarnel::test::python3_path() + " -c 'import sys, time\nt = time.time()\nfor l in sys.stdin:\n"
                              "    print(\"%.2f %s\" % (time.time() - t, l.rstrip()))\n'";
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        FaultsHome home;
        OneshotProvider server("chat", R"([{"text":"Looking.\nStill","tool":"bash","args":{"command":"true"}},
            {"text":"Done.","delay":2}])");
        const ProgramOutput run =
            home.shell(home.command(server, {json ? "--json" : "-p", "look"}) + " 2>/dev/null" + stamp);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::string first = json ? "tool_done" : "Looking.";
        const std::string last = json ? "signature" : "Done.";
        const ProgramOutput gap = quarnel::test::oneshot_python(
            "import sys\nlines = sys.stdin.read().splitlines()\n"
            "at = lambda word: next(float(l.split(' ', 1)[0]) for l in lines if word in l)\n"
            "print('apart' if at('" + last + "') - at('" + first + "') >= 1.0 else 'together')\n",
            run.out);
        EXPECT_EQ(gap.out, "apart\n") << run.out << gap.err;
    }
}

// Output beyond what the model gets goes to the spill file as it comes: 120 MB of output leave
// the program's peak memory where 1 MB does.
TEST(OneshotFaults, ACommandsOutputDoesNotRaiseThePeakMemory)
{
    const std::string peak = quarnel::test::python3_path() + " -c 'import resource, subprocess, sys\nsubprocess.run(sys.argv[1:], "
                             "stdout=subprocess.DEVNULL)\nprint(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' ";
    long kib[2] = {0, 0};
    const char* sizes[2] = {"1000000", "120000000"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sizes[i]);
        FaultsHome home;
        OneshotProvider server("chat", std::string(R"([{"tool":"bash","args":{"command":"head -c )") + sizes[i] +
                                           R"( /dev/zero | tr '\\0' a | fold -w 100"}},{"text":"Printed"}])");
        std::string line = peak + "env QUARNEL_PERMISSION=yolo \"$Q\"";
        for (const std::string& word : home.args(server, {"-p", "print"}))
            line += " '" + word + "'";
        const ProgramOutput run = home.shell(line);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        kib[i] = std::stol(run.out);
        EXPECT_NE(faults_last_content(server, 1).find("output truncated"), std::string::npos);
    }
    EXPECT_LT(kib[1] - kib[0], 32 * 1024) << kib[0] << " KiB for 1 MB, " << kib[1] << " KiB for 120 MB";
}

} // namespace

// The settings' `bash_path` and `[bash_env]` reach the model's commands: a program in a listed
// directory runs by its name, and the pair is in its environment.
TEST(OneshotFaults, TheShellSettingsReachTheModelsCommands)
{
    FaultsHome home;
    const std::filesystem::path bin = home.dir / "own-bin";
    std::filesystem::create_directories(bin);
    quarnel::test::oneshot_write_file(bin / "greet-q", "#!/bin/sh\necho \"greeting $GREET_Q\"\n");
    std::filesystem::permissions(bin / "greet-q", std::filesystem::perms::owner_all);
    home.settings("bash_path = [\"" + bin.string() + "\"]\n\n[bash_env]\nGREET_Q = \"from the settings\"\n");
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"greet-q"}},{"text":"Greeted"}])");
    const ProgramOutput run = home.run(server, {"-p", "greet"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Greeted\n");
    EXPECT_NE(faults_last_content(server, 1).find("greeting from the settings"), std::string::npos)
        << faults_last_content(server, 1);
}
