// The whole program in a real terminal (tmux): `/lean on` offers the proof checker's tool with the
// next request and `/lean off` gives it back to when Lean comes up; the status names both; `/lean
// check` and `/lean audit` answer with their verdict and report; a `lean_check` call is shown by
// its verdict's summary line, live and when its session is resumed.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(LeanProgram, OnOffersTheCheckersToolAndOffTakesItBack)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    type_and_enter(q, "/lean on");
    ASSERT_TRUE(q.wait_screen("tool enabled for this session", 10s)) << q.screen();
    type_and_enter(q, "prove nothing yet");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    type_and_enter(q, "/lean");
    ASSERT_TRUE(q.wait_screen("lean_check=enabled, lean_verify=warn", 10s)) << q.screen();
    type_and_enter(q, "/lean off");
    ASSERT_TRUE(q.wait_screen("returned to auto mode", 10s)) << q.screen();
    type_and_enter(q, "and now");
    ASSERT_TRUE(q.wait_screen("second answer", 20s)) << q.screen();

    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_NE(requests[0].find("\"lean_check\""), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].find("\"lean_check\""), std::string::npos) << requests[1];
}

// `/lean check FILE` and `/lean audit` read their files on a thread of their own: the verdict and
// the report of the session's Lean blocks come back as notices, with the same texts as before.
TEST(LeanProgram, TheCheckAndTheAuditAnswerWithTheirTexts)
{
    TmuxTestProvider provider(R"([{"text": "Here:\n```lean\ntheorem t : 2 = 2 := sorry\n```"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "prove it");
    ASSERT_TRUE(q.wait_screen("Here:", 20s)) << q.screen();
    type_and_enter(q, "/lean audit");
    ASSERT_TRUE(q.wait_screen("Lean 4 session audit: 1 session(s), 1 block(s) \xe2\x80\x94 ok=0, sorry=1", 20s))
        << q.screen();
    type_and_enter(q, "/lean audit nobody");
    ASSERT_TRUE(q.wait_screen("Lean 4 audit failed: session not found: nobody", 20s)) << q.screen();
    std::ofstream(q.work_dir() / "good.lean") << "theorem t : 1 + 1 = 2 := rfl\n";
    std::ofstream(q.work_dir() / "bad.lean") << "theorem t : 1 + 1 = 3 := rfl\n";
    type_and_enter(q, "/lean check good.lean");
    ASSERT_TRUE(q.wait_screen("lean4: ok (1 verified)", 20s)) << q.screen();
    type_and_enter(q, "/lean check bad.lean");
    ASSERT_TRUE(q.wait_screen("lean4: FAILED (ok=0, sorry=0, axiom=0, fail=1)", 20s)) << q.screen();
}

// The model's `lean_check` call is shown by the check's summary line and, clean, by nothing more
// than the call's own output; the resumed session shows it again.
TEST(LeanProgram, ACheckByTheToolIsShownByItsSummaryLineLiveAndResumed)
{
    constexpr std::string_view LINE = "\xe2\x9c\x93 lean4: ok (1 verified)";
    TmuxTestProvider provider(R"([{"tool": "lean_check", "args": {"code": "theorem t : 1 + 1 = 2 := rfl"}},)"
                              R"( {"text": "it checks"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url(), "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/lean on");
    ASSERT_TRUE(q.wait_screen("tool enabled for this session", 10s)) << q.screen();
    type_and_enter(q, "check it");
    ASSERT_TRUE(q.wait_screen("it checks", 20s)) << q.screen();
    // The line once, above the answer after the call; the verdict's own lines stand only in the
    // call's output, not again under the line.
    const auto shown = [&](const std::string& screen) {
        const size_t line = screen.find(LINE);
        const size_t verdict = screen.find("summary: ok=1");
        return line != std::string::npos && screen.find(LINE, line + 1) == std::string::npos &&
               line < screen.find("it checks") && verdict != std::string::npos &&
               screen.find("summary: ok=1", verdict + 1) == std::string::npos;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return shown(q.screen()); }, 10s)) << q.screen();

    std::filesystem::path journal;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(q.dir()))
        if (entry.path().extension() == ".jsonl" && entry.path().parent_path().parent_path().filename() == "sessions")
            journal = entry.path();
    ASSERT_FALSE(journal.empty());
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find(LINE) == std::string::npos; }, 10s)) << q.screen();
    type_and_enter(q, "/resume " + journal.stem().string());
    ASSERT_TRUE(q.wait_screen("in the history", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return shown(q.screen()); }, 10s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
