// State records through the built program: a journal holding pair, schedule, rules, stash,
// sealed, offer, pick, would and agy_cli records resumes in place and stays readable by Python;
// one whose pair value its reader refuses is a damaged record: passed over, named, and resumed past.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::OneshotHome;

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

TEST(OneshotRecstateProgram, StateRecordsResumeInPlace)
{
    OneshotHome home;
    const std::string id = quarnel::test::oneshot_first_run(home);
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> lines(std::begin(RECSTATE_LINES), std::end(RECSTATE_LINES));
    ASSERT_EQ(home.shell(quarnel::test::oneshot_append_command(id, lines)).exit_code, 0);

    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Hello there\n");
    EXPECT_EQ(resumed.err.find("read-only"), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.err.find("damaged"), std::string::npos) << resumed.err;

    // One journal, every line JSON to Python, the new turn hung after the last state record.
    const ProgramOutput check =
        home.shell(quarnel::test::oneshot_kinds_command(id, "pair", 9, "rs[p+1]['schedules'][0]['tz']"));
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\npair schedule rules stash sealed offer pick would agy_cli\nmessage True Europe/Berlin\n");
}

TEST(OneshotRecstateProgram, RefusedPairValueIsDamageResumedPast)
{
    OneshotHome home;
    const std::string id = quarnel::test::oneshot_first_run(home);
    ASSERT_FALSE(id.empty());
    // `discuss` must be true or false: the pair reader refuses the line, whose kind is known.
    const std::string bad =
        R"({"id":4,"parent":3,"time":1,"kind":"pair","pair":{"phase":"active","discuss":"yes"}})";
    ASSERT_EQ(home.shell(quarnel::test::oneshot_append_command(id, {bad})).exit_code, 0);
    const ProgramOutput run = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello there\n");
    EXPECT_EQ(run.err, "quarnel: " + id +
                           ": 1 damaged record of the history no longer read and passed over; the rest is resumed\n");
    const ProgramOutput check = home.shell(quarnel::test::oneshot_kinds_command(id, "pair", 1));
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\npair\nmessage True\n");
}

} // namespace
