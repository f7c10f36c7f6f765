// The model's `lean_check` through the built program: the verdict is the tool's result, an error
// when a declaration fails, and the session journal keeps the check as a lean record; the ```lean
// blocks of an answer are checked too, and their record journaled the same way.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::ProgramOutput;

struct LeanHome : quarnel::test::OneshotHome {
    LeanHome()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}},
                                                  {"QUARNEL_SHELL"}, true}) {}
};

TEST(OneshotLean, LeanCheckToolGivesTheVerdictAndJournalsIt)
{
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"lean_check", R"({"code":"theorem t : 1 = 2 := rfl"})"}}),
                                            oneshot_chat_text("Done")});
    LeanHome home;
    const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                            host.url("/v1/chat/completions")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string bodies = quarnel::test::oneshot_request_bodies(host);
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "ls = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "m = ls[1]['messages']\n"
        "t = [x for x in m if x['role'] == 'tool'][0]\n"
        "c = t['content'] if isinstance(t['content'], str) else ''.join(p.get('text', '') for p in t['content'])\n"
        "print(c.splitlines()[0])\n",
        bodies);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(read.out.starts_with("[fail] theorem t (line 1): type mismatch: expected `")) << read.out;

    const ProgramOutput journal = home.shell(
        "cd ~/data/quarnel/sessions/* && jq -c 'select(.kind == \"lean\") | .lean | [.origin, .source, .ok, .fail]' *.jsonl");
    EXPECT_EQ(journal.out, "[\"tool\",\"inline\",0,1]\n") << journal.err;
}

TEST(OneshotLean, AnAnswersLeanBlocksAreCheckedAndJournaled)
{
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_text(
        "Proof:\n```lean\ntheorem good : 2 + 2 = 4 := rfl\n```\n```lean\ntheorem bad : 1 = 2 := rfl\n```\n")});
    LeanHome home;
    const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                            host.url("/v1/chat/completions")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const ProgramOutput journal = home.shell("cd ~/data/quarnel/sessions/* && jq -c 'select(.kind == \"lean\") | .lean | "
                                             "[.origin, .source, .ok, .fail, (.summary | test(\"type mismatch\"))]' *.jsonl");
    EXPECT_EQ(journal.out, "[\"answer\",\"answer (2 block(s))\",1,1,true]\n") << journal.err;
}

// `lean_verify = "retry"`: a rejected answer is sent back once more with the fix note, and the
// model's corrected answer ends the run.
TEST(OneshotLean, InRetryModeARejectedAnswerIsSentBackForAFix)
{
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_text("```lean\ntheorem bad : 1 = 2 := rfl\n```\n"),
                                            oneshot_chat_text("```lean\ntheorem good : 1 = 1 := rfl\n```\n")});
    LeanHome home;
    home.settings("lean_verify = \"retry\"\n");
    const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                            host.url("/v1/chat/completions")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string bodies = quarnel::test::oneshot_request_bodies(host);
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\n"
        "ls = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print(len(ls))\n"
        "m = ls[-1]['messages'][-1]\n"
        "c = m['content'] if isinstance(m['content'], str) else ''.join(p.get('text', '') for p in m['content'])\n"
        "print(c)\n",
        bodies);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_TRUE(read.out.starts_with("2\nThe embedded Lean 4 kernel rejected the proof(s) in your last answer")) << read.out;
    EXPECT_NE(read.out.find("[fail] theorem bad (line 1): type mismatch"), std::string::npos) << read.out;
    const ProgramOutput journal = home.shell(
        "cd ~/data/quarnel/sessions/* && jq -c 'select(.kind == \"lean\") | .lean | [.ok, .fail]' *.jsonl");
    EXPECT_EQ(journal.out, "[0,1]\n[1,0]\n") << journal.err;
}

// One answer is audited once: `quarnel lean audit` over the run's journal counts each theorem of
// the answer one time, whether the answer streams at once or stalls before its end.
TEST(OneshotLean, TheAuditCountsAnAnswersTheoremsOnce)
{
    for (const char* stall : {"", R"(, "stall": 0.3)"}) {
        quarnel::test::OneshotProvider provider(
            "chat", std::string(R"([{"text": "Proof:\n```lean\ntheorem good : 2 + 2 = 4 := rfl\n```\n```lean\ntheorem bad : 1 = 2 := rfl\n```\n")") +
                        stall + "}]");
        LeanHome home;
        const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                                provider.url("/v1/chat/completions")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const ProgramOutput audit = home.quarnel({"lean", "audit"});
        EXPECT_EQ(audit.exit_code, 1) << audit.err;
        EXPECT_TRUE(audit.out.starts_with("Lean 4 session audit: 1 session(s), 2 block(s) \xE2\x80\x94 ok=1, sorry=0, axiom=0, fail=1\n"))
            << stall << "\n" << audit.out;
        // The journal keeps the answer's lean record once too.
        const ProgramOutput lean = home.shell("cd ~/data/quarnel/sessions/* && jq -c 'select(.kind == \"lean\") | .lean.fail' *.jsonl");
        EXPECT_EQ(lean.out, "1\n") << lean.err;
    }
}

} // namespace
