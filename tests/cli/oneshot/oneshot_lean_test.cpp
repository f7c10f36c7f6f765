// The model's `lean_check` through the built program: the verdict is the tool's result, an error
// when a declaration fails, and the session journal keeps the check as a lean record; the ```lean
// blocks of an answer are checked too, and their record journaled the same way.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <filesystem>
#include <fstream>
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
    // A proof that did not check is told on stderr without --verbose.
    EXPECT_NE(run.err.find("\u00b7 \u2717 lean4: FAILED (ok=1, sorry=0, axiom=0, fail=1)\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("[ok] theorem good"), std::string::npos) << run.err;
}

// An answer's block imports its modules from the session's directory, as a `lean_check` call does.
TEST(OneshotLean, AnAnswersBlockImportsFromTheSessionsDirectory)
{
    AnswerHost host(std::vector<HostAnswer>{
        oneshot_chat_text("Proof:\n```lean\nimport Lemmas\ntheorem use : 1 = 1 := base\n```\n")});
    LeanHome home;
    quarnel::test::oneshot_write_file(home.work() / "Lemmas.lean", "theorem base : 1 = 1 := rfl\n");
    const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                            host.url("/v1/chat/completions")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const ProgramOutput journal = home.shell(
        "cd ~/data/quarnel/sessions/* && jq -c 'select(.kind == \"lean\") | .lean | [.source, .ok, .fail]' *.jsonl");
    EXPECT_EQ(journal.out, "[\"answer (1 block(s))\",2,0]\n") << journal.err;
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
    // Without --verbose the rejected proof is told, the fixed one that checks is not.
    EXPECT_NE(run.err.find("\u2717 lean4: FAILED (ok=0, sorry=0, axiom=0, fail=1)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\u2713 lean4: ok"), std::string::npos) << run.err;
}

// `quarnel lean check FILE` as a person runs it on proofs outside the checker's subset: each keeps
// its own reason, the forms inside it check, and their false twins are refused.
TEST(OneshotLean, CheckFileTellsOutsideTheSubsetFromWrong)
{
    LeanHome home;
    std::filesystem::create_directories(home.run_dir());
    std::ofstream(home.run_dir() / "mixed.lean", std::ios::binary)
        << "theorem succ_sum (a b : Nat) (h : a ≤ b) : a < b + 1 := by omega\n"
           "theorem succ_made (a b : Nat) (h : a ≤ b) : a < Nat.succ b := by omega\n"
           "theorem succ_false (a b : Nat) (h : a ≤ b) : Nat.succ b < a := by omega\n"
           "theorem comm (a b : Nat) : a + b = b + a := by omega\n"
           "theorem comm_lemma (a b : Nat) : a + b = b + a := Nat.add_comm a b\n"
           "theorem unknown (a b : Nat) (h : a ≤ b) : a < b + 1 := Nat.lt_succ_of_le h\n"
           "theorem dotted (xs : List Nat) : xs.length = xs.length := rfl\n"
           "theorem int_mul (x y : Int) (h : 2 * x + 1 = 2 * y) : False := by omega\n";
    std::ofstream(home.run_dir() / "percent.lean", std::ios::binary)
        << "theorem before : 1 = 1 := rfl -- 100% sure\n"
           "theorem mod (n : Nat) : n % 2 = n % 2 := rfl\n";
    const ProgramOutput mixed = home.quarnel({"lean", "check", "mixed.lean"});
    EXPECT_EQ(mixed.exit_code, 1) << mixed.err;
    EXPECT_TRUE(mixed.out.starts_with("lean4 check mixed.lean: FAILED (ok=2, sorry=0, axiom=0, fail=6, ")) << mixed.out;
    const std::vector<std::string> lines = {
        "  [fail] theorem succ_sum — `omega` could not prove `((Nat.lt ?fv0) ((Nat.add ?fv1) (Nat.succ Nat.zero)))`\n",
        "  [ok] theorem succ_made\n",
        "  [fail] theorem succ_false — `omega` could not prove `((Nat.lt (Nat.succ ?fv1)) ?fv0)`\n",
        "  [fail] theorem comm — `omega` could not prove `(((Eq Nat) ((Nat.add ?fv0) ?fv1)) ((Nat.add ?fv1) ?fv0))`\n",
        "  [ok] theorem comm_lemma\n",
        "  [fail] theorem unknown — unknown identifier `Nat.lt_succ_of_le`\n",
        "  [fail] theorem dotted — unknown identifier `xs.length`\n",
        "  [fail] theorem int_mul — type mismatch: expected `Nat`, got `Int`\n",
    };
    for (const std::string& line : lines)
        EXPECT_NE(mixed.out.find(line), std::string::npos) << line << mixed.out;
    const ProgramOutput percent = home.quarnel({"lean", "check", "percent.lean"});
    EXPECT_EQ(percent.exit_code, 1) << percent.err;
    EXPECT_NE(percent.out.find("  [fail] parse: line 2:27: unexpected character `%`\n"), std::string::npos) << percent.out;
    EXPECT_EQ(percent.out.find("[ok]"), std::string::npos) << percent.out;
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

// The audit's text report quotes the model's Lean (a character it could not read, names): an
// escape sequence in an answer's block is shown, never obeyed by the terminal.
TEST(OneshotLean, TheAuditShowsTheModelsControlsHarmlessly)
{
    quarnel::test::OneshotProvider provider(
        "chat", R"([{"text": "Proof:\n```lean\ntheorem t : 1 = 1 := rfl\n\u001b]0;owned\u0007\n```\n"}])");
    LeanHome home;
    const ProgramOutput run = home.quarnel({"-p", "prove it in lean4", "--model", "test-model@openai", "--url",
                                            provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ProgramOutput audit = home.quarnel({"lean", "audit"});
    EXPECT_EQ(audit.exit_code, 1) << audit.err;
    EXPECT_EQ(audit.out.find('\x1b'), std::string::npos) << audit.out;
    EXPECT_EQ(audit.out.find('\x07'), std::string::npos) << audit.out;
    EXPECT_NE(audit.out.find("^["), std::string::npos) << audit.out;
}

} // namespace
