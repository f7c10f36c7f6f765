// Goal, ultra and lean records through the built program: a journal holding them resumes in
// place and stays readable by Python; a goal whose trail does not read costs only the trail; one
// whose goal value its reader refuses is a damaged record: passed over, named, and resumed past.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::OneshotHome;

// The records appended after the first run's lines, each under the one before.
const char* const RECGOAL_LINES[] = {
    R"({"id":4,"parent":3,"time":1,"kind":"goal","goal":{"text":"all tests pass","turns":5,"minutes":0,"cents":0,"status":"paused","why":"blocked","reason":"needs a key","done":1,"ran":900,"trail":{"tried":[],"press":1,"idle":0,"repeats":0,"waits":0,"rounds":0,"blocked":[],"seen":["7"],"log":[{"turn":1,"h":"h","r":"r","o":"o"}],"future":{"x":[1]}}}})",
    R"({"id":5,"parent":4,"time":1,"kind":"ultra","ultra":{"phase":"interview","round":2,"no_edit":true,"proposal":{"text":"  ship it  "}}})",
    R"({"id":6,"parent":5,"time":1,"kind":"lean","lean":{"origin":"tool","source":"s","ok":1,"sorry":0,"custom_axiom":0,"fail":0,"elapsed_us":5,"axioms":["propext"],"summary":"ok"}})",
    R"({"id":7,"parent":6,"time":1,"kind":"goal","goal":{"text":"all tests pass","status":"running","trail":{"seen":[7]}}})",
};

TEST(OneshotRecgoalProgram, GoalUltraAndLeanRecordsResumeInPlace)
{
    OneshotHome home;
    const std::string id = quarnel::test::oneshot_first_run(home);
    ASSERT_FALSE(id.empty());
    const std::vector<std::string> lines(std::begin(RECGOAL_LINES), std::end(RECGOAL_LINES));
    ASSERT_EQ(home.shell(quarnel::test::oneshot_append_command(id, lines)).exit_code, 0);

    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Hello there\n");
    EXPECT_EQ(resumed.err.find("read-only"), std::string::npos) << resumed.err;
    EXPECT_EQ(resumed.err.find("damaged"), std::string::npos) << resumed.err;

    // One journal, every line JSON to Python, the new turn hung after the last goal record.
    const ProgramOutput check = home.shell(quarnel::test::oneshot_kinds_command(id, "goal", 4));
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\ngoal ultra lean goal\nmessage True\n");
}

TEST(OneshotRecgoalProgram, RefusedGoalValueIsDamageResumedPast)
{
    OneshotHome home;
    const std::string id = quarnel::test::oneshot_first_run(home);
    ASSERT_FALSE(id.empty());
    // `turns` must be an integer: the goal reader refuses the line, whose kind is known.
    const std::string bad = R"({"id":4,"parent":3,"time":1,"kind":"goal","goal":{"text":"g","turns":"5"}})";
    ASSERT_EQ(home.shell(quarnel::test::oneshot_append_command(id, {bad})).exit_code, 0);
    const ProgramOutput run = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Hello there\n");
    EXPECT_EQ(run.err, "quarnel: " + id +
                           ": 1 damaged record of the history no longer read and passed over; the rest is resumed\n");
    const ProgramOutput check = home.shell(quarnel::test::oneshot_kinds_command(id, "goal", 1));
    ASSERT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, "1\ngoal\nmessage True\n");
}

} // namespace
