// State records through the built program: a journal holding pair, schedule, rules, stash,
// sealed, offer, pick, would and agy_cli records resumes in place and stays readable by Python;
// one whose pair value its reader refuses is not written past.
#include "accounts/credentials/providers.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

const std::string RECSTATE_PROGRAM_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";

struct RecstateProgramHome {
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
                RECSTATE_PROGRAM_SERVER + "', run_name='__main__')",
            R"([{"text":"Hello there"}])");
        std::ofstream(dir / "answer.sse", std::ios::binary) << made.out;
        const ProgramOutput first = shell("\"$Q\" -p hi --replay answer.sse");
        EXPECT_EQ(first.exit_code, 0) << first.err;
        const ProgramOutput id = shell("cd data/quarnel/sessions/* && j=$(ls *.jsonl) && echo -n ${j%.jsonl}");
        return id.out;
    }
};

// The state records appended after the first run's three lines, each under the one before.
const char* const RECSTATE_LINES[] = {
    R"({"id":4,"parent":3,"time":1,"kind":"pair","pair":{"phase":"active","model_a":"a","model_b":"b","next":"B","turn":2,"max_turns":12,"discuss":false,"done_streak":0,"error_streak":0,"stall_streak":0,"task":"t","turns":[{"kind":"human","text":"go"}]}})",
    R"({"id":5,"parent":4,"time":1,"kind":"schedule","schedules":[{"id":"s-1","origin":"person","cron":"0 9 * * 1-5","said":"weekdays at 9","prompt":"standup","placement":"here","status":"armed","created":1,"runs":0,"fails":0,"silent":0,"day":0,"day_cents":0,"cents":0,"tokens":0,"history":[],"tz":"Europe/Berlin"}]})",
    R"({"id":6,"parent":5,"time":1,"kind":"rules","rules":[{"path":"/p/AGENTS.md","hash":"00ff","scope":"prompt"}]})",
    R"({"id":7,"parent":6,"time":1,"kind":"stash","stash":{"text":"later","files":["a.png"]}})",
    R"({"id":8,"parent":7,"time":1,"kind":"sealed","edges":[0,9223372036854775807]})",
    R"({"id":9,"parent":8,"time":1,"kind":"offer","offer":["one","two","three"]})",
    R"({"id":10,"parent":9,"time":1,"kind":"pick","pick":{"of":"chose","n":2,"picked":[2,3],"edited":false}})",
    R"({"id":11,"parent":10,"time":1,"kind":"would","would":{"source":"schedule","reason":"due","prompt_head":"standup","at":5}})",
    R"({"id":12,"parent":11,"time":1,"kind":"agy_cli","agy_cli":{"id":"conv","cwd":"/w","model":"g","turns":1,"usage":[1,2,3,4]}})",
};

std::string recstate_append_command(const std::string& id, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return "cd data/quarnel/sessions/* && cat >> " + id + ".jsonl <<'QUARNEL_LINES'\n" + text + "QUARNEL_LINES\n";
}

TEST(OneshotRecstateProgram, StateRecordsResumeInPlace)
{
    RecstateProgramHome home;
    const std::string id = home.first_run();
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> lines(std::begin(RECSTATE_LINES), std::end(RECSTATE_LINES));
    ASSERT_EQ(home.shell(recstate_append_command(id, lines)).exit_code, 0);

    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Hello there\n");
    EXPECT_EQ(resumed.err.find("read-only"), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.err.find("damaged"), std::string::npos) << resumed.err;

    // One journal, every line JSON to Python, the new turn hung after the last state record.
    const ProgramOutput check = home.shell(
        "cd data/quarnel/sessions/* && ls *.jsonl | wc -l && python3 -c \"import json,sys\n"
        "rs=[json.loads(l) for l in open(sys.argv[1])]\n"
        "print(' '.join(r['kind'] for r in rs[3:12]))\n"
        "print(rs[12]['kind'], rs[12]['parent'], rs[4]['schedules'][0]['tz'])\" " + id + ".jsonl");
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\npair schedule rules stash sealed offer pick would agy_cli\nmessage 12 Europe/Berlin\n");
}

TEST(OneshotRecstateProgram, RefusedPairValueIsNotWrittenPast)
{
    RecstateProgramHome home;
    const std::string id = home.first_run();
    ASSERT_FALSE(id.empty());
    // `discuss` must be true or false: the pair reader refuses the line.
    const std::string bad =
        R"({"id":4,"parent":3,"time":1,"kind":"pair","pair":{"phase":"active","discuss":"yes"}})";
    ASSERT_EQ(home.shell(recstate_append_command(id, {bad})).exit_code, 0);
    const ProgramOutput run = home.shell(
        "cd data/quarnel/sessions/* && before=$(sha256sum " + id + ".jsonl) && cd ~ && \"$Q\" --resume " + id +
        " -p again --replay answer.sse && cd data/quarnel/sessions/* && [ \"$before\" = \"$(sha256sum " + id +
        ".jsonl)\" ] && echo same && ls *.jsonl | wc -l");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello there\nsame\n2\n") << run.err;
}

} // namespace
