// Goal, ultra and lean records through the built program: a journal holding them resumes in
// place and stays readable by Python; a goal whose trail does not read costs only the trail; one
// whose goal value its reader refuses is not written past.
#include "accounts/credentials/providers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

const std::string RECGOAL_PROGRAM_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";

struct RecgoalProgramHome {
    TempDir dir;
    std::map<std::string, std::string> env() const
    {
        return {{"HOME", dir.path().string()},
                {"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_STATE_HOME", (dir / "state").string()},
                {"QUARNEL_LANG", "en"},
                {"Q", quarnel::test::quarnel_path()}};
    }
    std::vector<std::string> unset() const
    {
        std::vector<std::string> names = {"QUARNEL_MODEL", "QUARNEL_BASE_URL", "QUARNEL_PERMISSION",
                                          "QUARNEL_CONFIG_DIR", "QUARNEL_ALLOW_HTTP", "QUARNEL_TASK_PARENT",
                                          "QUARNEL_TASK_WATCH", "QUARNEL_TASK_ASK", "QUARNEL_TASK_CACHE_KEY",
                                          "QUARNEL_TASK_DEPTH", "QUARNEL_CLAUDE", "QUARNEL_AGY", "CODEX_HOME",
                                          "CLAUDE_CONFIG_DIR"};
        for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
            for (std::string_view var : row.key_vars)
                if (!var.empty())
                    names.emplace_back(var);
        return names;
    }
    ProgramOutput shell(const std::string& line) const
    {
        ProgramRun run;
        run.args = {"-k", "5", "60", "/bin/bash", "-c", line};
        run.env = env();
        run.unset = unset();
        run.cwd = dir.path().string();
        return quarnel::test::run_program("/usr/bin/timeout", run);
    }
    // A first one-shot run against a recorded answer; its journal's id.
    std::string first_run()
    {
        const ProgramOutput made = quarnel::test::run_python(
            "import sys, runpy; sys.argv = ['p', 'stream', 'responses', '/dev/stdin']; runpy.run_path('" +
                RECGOAL_PROGRAM_SERVER + "', run_name='__main__')",
            R"([{"text":"Hello there"}])");
        std::ofstream(dir / "answer.sse", std::ios::binary) << made.out;
        const ProgramOutput first = shell("\"$Q\" -p hi --replay answer.sse");
        EXPECT_EQ(first.exit_code, 0) << first.err;
        const ProgramOutput id = shell("cd data/quarnel/sessions/* && j=$(ls *.jsonl) && echo -n ${j%.jsonl}");
        return id.out;
    }
};

// The records appended after the first run's lines, each under the one before.
const char* const RECGOAL_LINES[] = {
    R"({"id":4,"parent":3,"time":1,"kind":"goal","goal":{"text":"all tests pass","turns":5,"minutes":0,"cents":0,"status":"paused","why":"blocked","reason":"needs a key","done":1,"ran":900,"trail":{"tried":[],"press":1,"idle":0,"repeats":0,"waits":0,"rounds":0,"blocked":[],"seen":["7"],"log":[{"turn":1,"h":"h","r":"r","o":"o"}],"future":{"x":[1]}}}})",
    R"({"id":5,"parent":4,"time":1,"kind":"ultra","ultra":{"phase":"interview","round":2,"no_edit":true,"proposal":{"text":"  ship it  "}}})",
    R"({"id":6,"parent":5,"time":1,"kind":"lean","lean":{"origin":"tool","source":"s","ok":1,"sorry":0,"custom_axiom":0,"fail":0,"elapsed_us":5,"axioms":["propext"],"summary":"ok"}})",
    R"({"id":7,"parent":6,"time":1,"kind":"goal","goal":{"text":"all tests pass","status":"running","trail":{"seen":[7]}}})",
};

// Appends the lines, their ids and parents moved past the records the first run wrote (written
// as if it had written three).
std::string recgoal_append_command(const std::string& id, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return "cd data/quarnel/sessions/* && python3 -c \"import json,sys\n"
           "j=sys.argv[1]; k=sum(1 for _ in open(j))-3; out=open(j,'a')\n"
           "for l in sys.stdin.read().splitlines():\n"
           "  r=json.loads(l); r['id']+=k; r['parent']+=k; out.write(json.dumps(r,separators=(',',':'))+'\\n')\" " +
           id + ".jsonl <<'QUARNEL_LINES'\n" + text + "QUARNEL_LINES\n";
}

TEST(OneshotRecgoalProgram, GoalUltraAndLeanRecordsResumeInPlace)
{
    RecgoalProgramHome home;
    const std::string id = home.first_run();
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> lines(std::begin(RECGOAL_LINES), std::end(RECGOAL_LINES));
    ASSERT_EQ(home.shell(recgoal_append_command(id, lines)).exit_code, 0);

    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Hello there\n");
    EXPECT_EQ(resumed.err.find("read-only"), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.err.find("damaged"), std::string::npos) << resumed.err;

    // One journal, every line JSON to Python, the new turn hung after the last goal record.
    const ProgramOutput check = home.shell(
        "cd data/quarnel/sessions/* && ls *.jsonl | wc -l && python3 -c \"import json,sys\n"
        "rs=[json.loads(l) for l in open(sys.argv[1])]\n"
        "p=[r['kind'] for r in rs].index('goal')\n"
        "print(' '.join(r['kind'] for r in rs[p:p+4]))\n"
        "print(rs[p+4]['kind'], rs[p+4]['parent']==rs[p+3]['id'])\" " + id + ".jsonl");
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\ngoal ultra lean goal\nmessage True\n");
}

TEST(OneshotRecgoalProgram, RefusedGoalValueIsNotWrittenPast)
{
    RecgoalProgramHome home;
    const std::string id = home.first_run();
    ASSERT_FALSE(id.empty());
    // `turns` must be an integer: the goal reader refuses the line.
    const std::string bad = R"({"id":4,"parent":3,"time":1,"kind":"goal","goal":{"text":"g","turns":"5"}})";
    ASSERT_EQ(home.shell(recgoal_append_command(id, {bad})).exit_code, 0);
    const ProgramOutput run = home.shell(
        "cd data/quarnel/sessions/* && before=$(sha256sum " + id + ".jsonl) && cd ~ && \"$Q\" --resume " + id +
        " -p again --replay answer.sse && cd data/quarnel/sessions/* && [ \"$before\" = \"$(sha256sum " + id +
        ".jsonl)\" ] && echo same && ls *.jsonl | wc -l");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello there\nsame\n2\n") << run.err;
}

} // namespace
