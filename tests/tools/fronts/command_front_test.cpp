// The command tool against the real bash: output, exit codes, placeholders, limits, tool hints.
#include "tools/dispatch/exec_tool_call.h"
#include "tools/fronts/command_front.h"
#include "tools/fronts/ssh_limits.h"

#include "agent/tool_call_args.h"
#include "tests/support/temp_dir.h"
#include "tools/spill.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>

namespace quarnel::tools {
namespace {

// Points XDG_RUNTIME_DIR at a temporary directory for the length of a test, so that what the tool
// spills stays out of the user's own runtime directory.
class CommandFront : public testing::Test {
protected:
    void SetUp() override
    {
        // The optional keeps an unset variable apart from an empty one, so TearDown can restore
        // either state.
        if (const char* old = ::getenv("XDG_RUNTIME_DIR"))
            old_runtime = old;
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        context.working_dir = dir.path();
    }
    // The spill directory is made once per process: one made inside this fixture's runtime
    // directory would outlive it, and every later spill of the process would fail.
    void TearDown() override
    {
        // Must happen here: the member directories are destroyed only after TearDown returns.
        spill_dir_remove();
        if (old_runtime)
            ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Goes through the dispatcher with raw JSON, so argument parsing is tested along with the
    // command itself.
    ToolOutcome bash(std::string_view arguments) { return exec_tool_call(context, "bash", arguments); }

    quarnel::test::TempDir dir;
    quarnel::test::TempDir runtime;
    std::optional<std::string> old_runtime;
    ToolContext context;
};

TEST_F(CommandFront, OutputAndExitCodes)
{
    // Both output streams end up in one text, in the order they were written.
    ToolOutcome ok = bash(R"({"command":"echo hello; echo oops >&2"})");
    EXPECT_EQ(ok.text, "hello\noops\n");
    EXPECT_FALSE(ok.is_error);

    ToolOutcome failed = bash(R"({"command":"printf partial; exit 3"})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_FALSE(failed.malformed_call);
    // The output has no final newline, so one is added to put the exit code on its own line.
    EXPECT_EQ(failed.text, "partial\nexit code 3");
}

TEST_F(CommandFront, RefusesMissingCommandAndClearedPlaceholder)
{
    const ToolOutcome missing = bash(R"({"timeout_ms":5})");
    EXPECT_EQ(missing.text, "a required argument is missing: command");
    EXPECT_TRUE(missing.malformed_call);
    const std::string marker = (dir / "ran").string();
    const ToolOutcome cleared = bash(R"({"command":"  <omitted:1234B> "})");
    EXPECT_EQ(cleared.text, "command is a cleared `<omitted:...B>` placeholder from earlier context — write the full "
                            "command instead of the placeholder");
    EXPECT_TRUE(cleared.is_error);
    // Unlike a missing command, a placeholder is an error without counting as a malformed call.
    EXPECT_FALSE(cleared.malformed_call);
    // Only digits may stand between the colon and the B, so an empty count and 12k are both
    // ordinary text.
    EXPECT_FALSE(is_cleared_placeholder("<omitted:B>"));
    EXPECT_FALSE(is_cleared_placeholder("<omitted:12kB>"));
}

TEST_F(CommandFront, TimeoutMsLowersTheLimit)
{
    const auto started = std::chrono::steady_clock::now();
    // The limit is accepted as a string. The bound of 10 seconds is loose enough for a slow
    // machine yet well below the 20 seconds of sleep.
    const ToolOutcome outcome = bash(R"({"command":"echo before; sleep 20","timeout_ms":"300"})");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(outcome.is_error);
    // What was printed before the kill is kept.
    EXPECT_TRUE(outcome.text.starts_with("before\n")) << outcome.text;
    EXPECT_NE(outcome.text.find("timeout 300 ms"), std::string::npos) << outcome.text;
    // Killed after about 0.3 s: the sleep counted is the time it really slept.
    EXPECT_LT(outcome.slept_ms, 5000u);
}

TEST_F(CommandFront, SleepTimeIsRecorded)
{
    const ToolOutcome outcome = bash(R"({"command":"sleep 0.3; echo done"})");
    EXPECT_EQ(outcome.text, "done\n");
    EXPECT_GE(outcome.slept_ms, 250u);
    // The run lasts at least as long as the sleep, but the time counted may not exceed the 300 ms
    // the command asked for.
    EXPECT_LE(outcome.slept_ms, 300u);
}

TEST_F(CommandFront, ToolHintsNameTheFileTool)
{
    struct HintCase {
        std::string command;
        // An empty note means that no hint is expected.
        std::string expected_note;
    };
    const std::string no_shell = " tool does this without a shell: no quoting, no `cd`)";
    const std::vector<HintCase> cases = {
        {"grep -r nothing-matches-this .", "(grep/rg exit code 1 means 0 matches; use the `grep` tool for local "
                                           "searches — no shell quoting, no exit-1 error)"},
        {"grep -c x /dev/null; echo x | grep x", "(the `grep`" + no_shell},
        {"cat notes.txt | head -1", "(the `read`" + no_shell},
        {"cat /dev/null | head -1", ""}, // reads outside the work area: no look-up
        {"find . -name x | grep x", "(the `grep`" + no_shell},
        {"find . -name nothing", "(the `find`" + no_shell},
        {"echo x | grep x > out.txt", ""},
        {"echo x | grep x 2> err.txt", "(the `grep`" + no_shell},
        {"ls", ""},
    };
    for (const HintCase& c : cases) {
        // The last argument is true for the first case alone, the one that expects the note about
        // exit code 1.
        std::optional<std::string> hint =
            command_tool_hint(c.command, dir.path(), c.command.starts_with("grep -r nothing"));
        EXPECT_EQ(hint.value_or(""), c.expected_note) << c.command;
    }
    // The same note through a real run: it comes before the exit code line, and the call still
    // reports that code.
    const ToolOutcome grep_nothing = bash(R"({"command":"grep -r nothing-matches-this-text ."})");
    EXPECT_EQ(grep_nothing.text, "(grep/rg exit code 1 means 0 matches; use the `grep` tool for local searches — no "
                                 "shell quoting, no exit-1 error)\nexit code 1");
}

TEST_F(CommandFront, SedInPlaceGetsNoHintFromTheSecondScan)
{
    EXPECT_EQ(command_tool_hint("sed -n 1p f | grep x", dir.path(), false).value_or(""),
              "(the `grep` tool does this without a shell: no quoting, no `cd`)");
    // An in-place sed silences the hint for the grep after it, while the sed -n above does not.
    EXPECT_EQ(command_tool_hint("sed -i s/a/b/ f; grep x f", dir.path(), false), std::nullopt);
    EXPECT_EQ(command_tool_hint("cat f | head", dir.path(), false).value_or(""),
              "(the `read` tool does this without a shell: no quoting, no `cd`)");
}

TEST_F(CommandFront, BudgetCapsTheOutputAndZeroMeansNoCap)
{
    context.output_budget = 0;
    // Each of the 2000 rounds prints a zero padded to 100 digits without a newline, which makes
    // 200000 bytes.
    const ToolOutcome whole = bash(R"({"command":"for i in $(seq 2000); do printf '%0100d' 0; done"})");
    EXPECT_EQ(whole.text.size(), 200000u);
    context.output_budget = 4096;
    const ToolOutcome capped = bash(R"({"command":"for i in $(seq 2000); do printf '%0100d' 0; done"})");
    // The truncation notice has to fit inside the budget as well.
    EXPECT_LE(capped.text.size(), 4096u);
    EXPECT_NE(capped.text.find("output truncated"), std::string::npos);
}

TEST(CommandSleepMs, AddsTheSleepsOfTheLine)
{
    EXPECT_EQ(command_sleep_ms("sleep 30"), 30000u);
    // 1 s and 0.5 s add up to 1500 ms; the command between them adds nothing.
    EXPECT_EQ(command_sleep_ms("sleep 1; echo; sleep 0.5"), 1500u);
    // A negative or non-numeric duration counts as zero, and so does a line whose quote is never
    // closed.
    EXPECT_EQ(command_sleep_ms("sleep -3; sleep x"), 0u);
    EXPECT_EQ(command_sleep_ms("sleep 'unclosed"), 0u);
}

} // namespace
} // namespace quarnel::tools
