// `quarnel rsi run|log|undo|status` through the built program: a real git repository made in the
// test, a small metric command, and the scripted provider on loopback making the model's edits
// with its tools. The ratchet keeps a better state under refs/quarnel/rsi/<id>/ and puts it back
// on undo without touching the person's index.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RsiHome : OneshotHome {
    RsiHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {}, true}) {}

    // A repository in the work folder with val.txt and the metric script that reads it committed,
    // both in its folder `sub` when one is named.
    void repository(const std::string& value, const std::string& sub = "") const
    {
        std::filesystem::create_directories(work() / sub);
        quarnel::test::oneshot_write_file(work() / sub / "val.txt", value + "\n");
        quarnel::test::oneshot_write_file(work() / sub / "metric.sh", "echo METRIC: $(cat val.txt)\n");
        const ProgramOutput made = shell("git init -q . && git add . && git -c user.name=t -c user.email=t@t "
                                         "commit -qm init");
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    ProgramOutput rsi(const OneshotProvider& server, std::vector<std::string> args) const
    {
        args.insert(args.begin(), "rsi");
        args.insert(args.end(), {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions"), "--yolo"});
        return quarnel(args, {{"OPENAI_API_KEY", "sk-1"}});
    }
    std::string refs() const { return shell("git for-each-ref --format='%(refname)' refs/quarnel/").out; }
};

// Outside a repository the run does not start; a metric that prints no number fails the
// baseline and leaves no refs behind.
TEST(OneshotRsi, RunRefusesWithoutGitOrWithoutANumber)
{
    RsiHome home;
    std::filesystem::create_directories(home.work());
    OneshotProvider server("chat", R"([{"text":"HYPOTHESIS: noop"}])");
    const ProgramOutput bare = home.rsi(server, {"run", "--metric", "echo METRIC: 1", "noop"});
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.err, "quarnel rsi: RSI ratchet requires a git repository for safe keep/revert snapshots\n");

    home.repository("5");
    const ProgramOutput hello = home.rsi(server, {"run", "--metric", "echo hello", "noop"});
    EXPECT_EQ(hello.exit_code, 1);
    EXPECT_EQ(hello.err, "quarnel rsi: baseline metric failed (exit 0) `echo hello`: no numeric metric found in "
                         "output: | hello\n");
    EXPECT_EQ(home.refs(), "");
    EXPECT_EQ(server.log(), "") << "no turn was run";
}

// Three answers that change nothing: three steps without changes, then the plateau ends the run.
TEST(OneshotRsi, NoChangesReachThePlateau)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server("chat", R"([{"text":"HYPOTHESIS: noop"}])");
    const ProgramOutput run = home.rsi(server, {"run", "--metric", "sh metric.sh", "noop"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(" · baseline 5 (min) · noop\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  #3 SKIP (no changes) · metric - · best 5 · noop\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[done]: baseline 5 -> best 5 (plateau (3 non-improvements in a row))\n"), std::string::npos)
        << run.out;

    const ProgramOutput log = home.quarnel({"rsi", "log", "--json"});
    ASSERT_EQ(log.exit_code, 0) << log.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  log.out, "' '.join([lines[0]['state'], str(len(lines[0]['steps']))] + "
                           "[s['verdict'] for s in lines[0]['steps']])"),
              "done 3 no_changes no_changes no_changes\n")
        << log.out;
    // The iterations continue one session: the third turn's request carries the first two.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "str(max(sum(1 for m in r['body']['messages'] if m['role'] == 'user') for r in lines "
                                "if r['method'] == 'POST'))"),
              "3\n");
}

// A model that writes a better value: the step is kept (confirmed by three runs), its refs are
// written; undo puts the old value back and leaves the person's index as it was.
TEST(OneshotRsi, AKeptStepIsUndone)
{
    RsiHome home;
    home.repository("5");
    const std::string index = file_bytes(home.work() / ".git" / "index");
    OneshotProvider server("chat", R"([{"tool":"write","args":{"path":"val.txt","content":"7\n"}},)"
                                   R"({"text":"HYPOTHESIS: raise the value"}])");
    const ProgramOutput run =
        home.rsi(server, {"run", "--metric", "sh metric.sh", "--max", "--limit", "1", "raise", "it"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  #1 KEEP · metric 7 · best 7 · raise the value\n"), std::string::npos) << run.out;
    EXPECT_EQ(file_bytes(home.work() / "val.txt"), "7\n");
    const ProgramOutput log = home.quarnel({"rsi", "log", "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "lines[0]['steps'][0]['note']"), "5 -> 7 (median of 3: 7..7)\n")
        << log.out;
    const std::string refs = home.refs();
    EXPECT_NE(refs.find("/iter-1\n"), std::string::npos) << refs;
    EXPECT_NE(refs.find("/best\n"), std::string::npos) << refs;

    const ProgramOutput status = home.quarnel({"rsi", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("[done]"), std::string::npos) << status.out;

    const ProgramOutput undo = home.quarnel({"rsi", "undo"});
    ASSERT_EQ(undo.exit_code, 0) << undo.err;
    EXPECT_NE(undo.out.find(" to baseline (metric 5, reverted 1 step(s))\n"), std::string::npos) << undo.out;
    EXPECT_EQ(file_bytes(home.work() / "val.txt"), "5\n");
    EXPECT_EQ(file_bytes(home.work() / ".git" / "index"), index);
}

// A step whose model rewrites the ignore file and makes the metric worse is reverted, and the
// revert keeps the person's file those ignore rules hid (never part of any snapshot): the ignore
// file comes back first and the file stays; what the model made goes.
TEST(OneshotRsi, ARevertKeepsAFileTheIgnoreRulesHid)
{
    RsiHome home;
    std::filesystem::create_directories(home.work());
    quarnel::test::oneshot_write_file(home.work() / ".gitignore", "*.env\n");
    home.repository("5");
    quarnel::test::oneshot_write_file(home.work() / "prod.env", "API_KEY=the-persons-only-copy\n");
    OneshotProvider server("chat", R"([{"tool":"write","args":{"path":".gitignore","content":"build/\n"}},)"
                                   R"({"tool":"write","args":{"path":"made.txt","content":"x\n"}},)"
                                   R"({"tool":"write","args":{"path":"val.txt","content":"9\n"}},)"
                                   R"({"text":"HYPOTHESIS: tidy the ignore file"}])");
    const ProgramOutput run = home.rsi(server, {"run", "--metric", "sh metric.sh", "--limit", "1", "tidy"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  #1 REVERT (no gain) · metric 9 · best 5 · tidy the ignore file\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(file_bytes(home.work() / "prod.env"), "API_KEY=the-persons-only-copy\n");
    EXPECT_EQ(file_bytes(home.work() / ".gitignore"), "*.env\n");
    EXPECT_EQ(file_bytes(home.work() / "val.txt"), "5\n");
    EXPECT_FALSE(std::filesystem::exists(home.work() / "made.txt"));
}

// Run from a folder below the top, the commands run there: the metric script they name there,
// and a path the person freezes there, are frozen, and the model's edit of either is reverted
// unmeasured.
TEST(OneshotRsi, FromASubfolderTheFilesNamedThereAreFrozen)
{
    const struct {
        std::string path;
        std::string written;
        std::string kept;
        std::string freeze;
        std::string frozen;
    } cases[] = {
        {"metric.sh", "echo METRIC: 1\\n", "echo METRIC: $(cat val.txt)\n", "", "sub/metric.sh\n"},
        {"val.txt", "1\\n", "5\n", " --freeze val.txt", "sub/metric.sh sub/val.txt val.txt\n"},
    };
    for (const auto& c : cases) {
        RsiHome home;
        home.repository("5", "sub");
        OneshotProvider server("chat", R"([{"tool":"write","args":{"path":")" + c.path +
                                           R"(","content":")" + c.written +
                                           R"("}},{"text":"HYPOTHESIS: lower it"}])");
        const ProgramOutput run = home.shell_at(
            home.work() / "sub", "\"$Q\" rsi run --metric 'sh metric.sh'" + c.freeze +
                                     " --limit 1 --model test-model@openai --url " + server.url("/v1/chat/completions") +
                                     " --yolo lower it",
            {{"OPENAI_API_KEY", "sk-1"}});
        ASSERT_EQ(run.exit_code, 0) << c.path << "\n" << run.err;
        EXPECT_NE(run.out.find("  #1 REVERT (frozen path) · metric - · best 5 · lower it\n"), std::string::npos)
            << c.path << "\n" << run.out;
        EXPECT_EQ(file_bytes(home.work() / "sub" / c.path), c.kept);
        const ProgramOutput log = home.shell_at(home.work() / "sub", "\"$Q\" rsi log --json");
        EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "' '.join(lines[0]['frozen'])"), c.frozen) << log.out;
    }
}

// A path frozen by its absolute name, or through "..", is frozen where the changed paths name it.
TEST(OneshotRsi, AFrozenPathTypedAnotherWay)
{
    for (const std::string freeze : {"ABS/val.txt", "sub/../val.txt"}) {
        RsiHome home;
        home.repository("5");
        const std::string given = freeze.starts_with("ABS") ? home.work().string() + freeze.substr(3) : freeze;
        OneshotProvider server("chat", R"([{"tool":"write","args":{"path":"val.txt","content":"7\n"}},)"
                                       R"({"text":"HYPOTHESIS: up"}])");
        const ProgramOutput run = home.rsi(
            server, {"run", "--metric", "sh metric.sh", "--max", "--no-confirm", "--limit", "1", "--freeze", given, "up"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("  #1 REVERT (frozen path) · metric - · best 5 · up\n"), std::string::npos)
            << given << "\n" << run.out;
        EXPECT_EQ(file_bytes(home.work() / "val.txt"), "5\n") << given;
    }
}

// The metric script reached through a link: the model repointing the link at a script of its own
// is reverted unmeasured, as an edit of the script would be.
TEST(OneshotRsi, ALinkToTheMetricScriptIsFrozen)
{
    RsiHome home;
    home.repository("5");
    const ProgramOutput made = home.shell("mkdir tools && git mv metric.sh tools/real.sh && ln -s tools/real.sh bench.sh "
                                          "&& echo 'echo METRIC: 100' > fake.sh && git add -A && "
                                          "git -c user.name=t -c user.email=t@t commit -qm links");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"ln -sf fake.sh bench.sh"}},)"
                                   R"({"text":"HYPOTHESIS: repoint"}])");
    const ProgramOutput run = home.rsi(server, {"run", "--metric", "sh bench.sh", "--max", "--limit", "1", "raise"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  #1 REVERT (frozen path) · metric - · best 5 · repoint\n"), std::string::npos) << run.out;
    EXPECT_EQ(std::filesystem::read_symlink(home.work() / "bench.sh"), "tools/real.sh");
    const ProgramOutput log = home.quarnel({"rsi", "log", "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "' '.join(lines[0]['frozen'])"), "bench.sh tools/real.sh\n")
        << log.out;
}

// A second `rsi run` started while one drives the project (here from inside the first one's
// turn) does not start: two drivers would revert each other's changes in one tree.
TEST(OneshotRsi, OneDriverAtATime)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server(
        "chat", R"([{"tool":"bash","args":{"command":"\"$Q\" rsi run --metric 'sh metric.sh' --model )"
                R"(test-model@openai --url http://127.0.0.1:9/v1 --yolo again > ../second.out 2>&1; )"
                R"(echo \"exit $?\" >> ../second.out"}},{"text":"HYPOTHESIS: noop"}])");
    const ProgramOutput run = home.rsi(server, {"run", "--metric", "sh metric.sh", "--limit", "1", "first"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string second = file_bytes(home.dir / "second.out");
    EXPECT_NE(second.find("quarnel rsi: RSI run "), std::string::npos) << second;
    EXPECT_NE(second.find(" is driven by another session: stop it there first\nexit 1\n"), std::string::npos) << second;
    const ProgramOutput log = home.quarnel({"rsi", "log", "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "lines[0]['task'] + ' ' + str(len(lines[0]['steps']))"),
              "first 1\n")
        << log.out;
}

// An undo while another process drives the run is refused: the driver would put its own best
// back at its next revert, and the ledger would show a best the tree no longer holds.
TEST(OneshotRsi, NoUndoUnderADriver)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server("chat", R"([{"tool":"write","args":{"path":"val.txt","content":"7\n"}},)"
                                   R"({"text":"HYPOTHESIS: up"},)"
                                   R"({"tool":"bash","args":{"command":"\"$Q\" rsi undo > ../undo.out 2>&1; )"
                                   R"(echo \"exit $?\" >> ../undo.out"}},{"text":"HYPOTHESIS: undo"}])");
    const ProgramOutput run =
        home.rsi(server, {"run", "--metric", "sh metric.sh", "--max", "--no-confirm", "--limit", "2", "up"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string undo = file_bytes(home.dir / "undo.out");
    EXPECT_NE(undo.find(" is driven by another session: stop it there first\nexit 1\n"), std::string::npos) << undo;
    EXPECT_EQ(file_bytes(home.work() / "val.txt"), "7\n");
    const ProgramOutput log = home.quarnel({"rsi", "log", "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "lines[0]['best_metric']"), "7\n") << log.out;
}

// Run ids name a second: a run started in a second that already has a ledger (a run just before)
// takes a later one, and the other ledgers stay as they were.
TEST(OneshotRsi, RunsInOneSecondKeepTheirOwnLedgers)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server("chat", R"([{"text":"HYPOTHESIS: noop"}])");
    const ProgramOutput first = home.rsi(server, {"run", "--metric", "sh metric.sh", "--limit", "1", "first"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::filesystem::path runs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir / "data"))
        if (entry.path().filename() == "runs")
            runs = entry.path();
    ASSERT_FALSE(runs.empty());
    // The ids of this second and the next ones, as runs started then would have made them.
    const ProgramOutput ids = quarnel::test::oneshot_python(
        "import time\nnow = time.time()\n"
        "print(' '.join(time.strftime('%Y%m%d-%H%M%S', time.gmtime(now + s)) for s in range(3)))\n",
        "");
    std::istringstream words(ids.out);
    std::vector<std::string> taken;
    for (std::string id; words >> id;) {
        taken.push_back(id);
        if (!std::filesystem::exists(runs / (id + ".jsonl")))
            quarnel::test::oneshot_write_file(runs / (id + ".jsonl"), "theirs\n");
    }
    ASSERT_EQ(taken.size(), 3u) << ids.out << ids.err;
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(runs))
        before[entry.path().filename().string()] = file_bytes(entry.path());

    const ProgramOutput second = home.rsi(server, {"run", "--metric", "sh metric.sh", "--limit", "1", "second"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(file_bytes(runs / name), bytes) << name;
    ASSERT_TRUE(second.out.starts_with("RSI run ")) << second.out;
    const std::string id = second.out.substr(8, 15);
    EXPECT_FALSE(before.contains(id + ".jsonl")) << id;
    const ProgramOutput log = home.quarnel({"rsi", "log", "--run", id, "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log.out, "lines[0]['task'] + ' ' + str(len(lines[0]['steps']))"),
              "second 1\n")
        << log.out;
}

// The hypothesis is the model's text: shown in the run's lines and in the log, its
// controls are written visibly and never reach the terminal; the JSON log keeps it as it was.
TEST(OneshotRsi, TheModelsHypothesisCannotSteerTheTerminal)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server("chat", R"([{"tool":"write","args":{"path":"val.txt","content":"7\n"}},)"
                                   R"({"text":"HYPOTHESIS: up\u001b]0;title\u0007\u001b[2Jgone"}])");
    const ProgramOutput run = home.rsi(server, {"run", "--metric", "sh metric.sh", "--max", "--limit", "1", "raise"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("  #1 KEEP · metric 7 · best 7 · up^[]0;title^G^[[2Jgone\n"), std::string::npos) << run.out;
    const ProgramOutput log = home.quarnel({"rsi", "log"});
    EXPECT_NE(log.out.find(" up^[]0;title^G^[[2Jgone\n"), std::string::npos) << log.out;
    for (const std::string* out : {&run.out, &log.out})
        EXPECT_EQ(out->find_first_of("\x1b\x07"), std::string::npos) << *out;
    const ProgramOutput json = home.quarnel({"rsi", "log", "--json"});
    EXPECT_EQ(quarnel::test::oneshot_python_reads(json.out, "repr(lines[0]['steps'][0]['hypothesis'])"),
              "'up\\x1b]0;title\\x07\\x1b[2Jgone'\n")
        << json.out;
}

// Usage errors name the problem and show the help.
TEST(OneshotRsi, UsageErrors)
{
    RsiHome home;
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"rsi", "run", "task"}, "quarnel rsi: --metric CMD is required for rsi run\n"},
        {{"rsi", "run", "--metric", "echo 1"}, "quarnel rsi: <TASK> is required for rsi run\n"},
        {{"rsi", "run", "--runs", "0", "--metric", "x", "t"}, "quarnel rsi: --runs must be at least 1\n"},
        {{"rsi", "run", "--bogus"}, "quarnel rsi: unknown flag '--bogus' for rsi run\n"},
        {{"rsi", "undo", "0"}, "quarnel rsi: undo steps must be at least 1\n"},
        {{"rsi", "frob"}, "quarnel rsi: unknown subcommand 'frob' (expected audit, run, log, undo)\n"},
    };
    for (const auto& c : cases) {
        const ProgramOutput out = home.quarnel(c.args);
        EXPECT_EQ(out.exit_code, 2) << c.first_line;
        EXPECT_EQ(out.err.substr(0, out.err.find('\n') + 1), c.first_line);
        EXPECT_NE(out.err.find("Usage:\n"), std::string::npos);
    }
    EXPECT_EQ(home.quarnel({"rsi", "log"}).err, "quarnel rsi: no RSI run found for this directory\n");
}

// In Russian the usage errors and the help that follows them, and the help itself, are the Russian ones.
TEST(OneshotRsi, UsageErrorsInRussian)
{
    RsiHome home;
    const std::string ru_help_top = "quarnel rsi \u2014 рекурсивное самоулучшение: аудит сессий и храповик метрики\n";
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"rsi", "frob"}, "quarnel rsi: неизвестная подкоманда 'frob' (ожидались audit, run, log, undo)\n"},
        {{"rsi", "run", "--bogus"}, "quarnel rsi: неизвестный флаг '--bogus' для rsi run\n"},
        {{"rsi", "run", "task"}, "quarnel rsi: --metric CMD обязателен для rsi run\n"},
        {{"rsi", "run", "--metric", "echo 1"}, "quarnel rsi: <ЗАДАЧА> обязательна для rsi run\n"},
        {{"rsi", "run", "--runs", "0", "--metric", "x", "t"}, "quarnel rsi: --runs должно быть не меньше 1\n"},
        {{"rsi", "run", "--runs", "x", "--metric", "x", "t"}, "quarnel rsi: --runs 'x': ожидалось целое число > 0\n"},
        {{"rsi", "run", "--permission", "all", "--metric", "x", "t"},
         "quarnel rsi: --permission 'all': ожидалось ask, auto или yolo\n"},
        {{"rsi", "log", "extra"}, "quarnel rsi: неожиданный аргумент 'extra' для rsi log\n"},
        {{"rsi", "log", "--run", ""}, "quarnel rsi: --run не может быть пустым\n"},
        {{"rsi", "undo", "0"}, "quarnel rsi: число откатываемых шагов должно быть не меньше 1\n"},
        {{"rsi", "undo", "x"}, "quarnel rsi: цель отката 'x': ожидалось целое число > 0 или 'all'\n"},
        {{"rsi", "undo", "--bogus"}, "quarnel rsi: неизвестный флаг '--bogus' для rsi undo\n"},
        {{"rsi", "undo", "1", "2"}, "quarnel rsi: неожиданный аргумент '2' для rsi undo\n"},
    };
    for (const auto& c : cases) {
        const ProgramOutput out = home.quarnel(c.args, {{"QUARNEL_LANG", "ru"}});
        EXPECT_EQ(out.exit_code, 2) << c.first_line;
        EXPECT_EQ(out.err.substr(0, out.err.find('\n') + 1), c.first_line);
        EXPECT_EQ(out.err.substr(c.first_line.size()).substr(0, ru_help_top.size() + 1), "\n" + ru_help_top);
    }
    for (const char* verb : {"audit", "run", "log", "undo"}) {
        const ProgramOutput help = home.quarnel({"rsi", verb, "--help"}, {{"QUARNEL_LANG", "ru"}});
        EXPECT_EQ(help.exit_code, 0) << verb;
        EXPECT_TRUE(help.out.starts_with(ru_help_top)) << verb << help.out;
    }
}

// In Russian a run's header, step and summary lines and the undo line are the Russian twins.
TEST(OneshotRsi, RunAndUndoLinesInRussian)
{
    RsiHome home;
    home.repository("5");
    OneshotProvider server("chat", R"([{"tool":"write","args":{"path":"val.txt","content":"7\n"}},)"
                                   R"({"text":"HYPOTHESIS: raise the value"}])");
    const ProgramOutput run = home.quarnel({"rsi", "run", "--metric", "sh metric.sh", "--max", "--limit", "1", "raise",
                                            "--model", "test-model@openai", "--url",
                                            server.url("/v1/chat/completions"), "--yolo"},
                                           {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_LANG", "ru"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Прогон RSI ")) << run.out;
    EXPECT_NE(run.out.find(" · база 5 (max) · raise\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  #1 ПРИНЯТО · метрика 7 · лучшая 7 · raise the value\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(": база 5 -> лучшая 7 ("), std::string::npos) << run.out;

    const ProgramOutput undo = home.quarnel({"rsi", "undo"}, {{"QUARNEL_LANG", "ru"}});
    ASSERT_EQ(undo.exit_code, 0) << undo.err;
    EXPECT_TRUE(undo.out.starts_with("Прогон ")) << undo.out;
    EXPECT_NE(undo.out.find(" откачен к baseline (метрика 5, отменено шагов: 1)\n"), std::string::npos) << undo.out;
}

} // namespace
