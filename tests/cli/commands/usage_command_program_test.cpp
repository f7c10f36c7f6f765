// `quarnel usage` through the built program: its words, and limit-reset claims that are refused
// before any connection (no provider is reachable in these runs).
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;

TEST(UsageProgram, WordsAndRefusedClaims)
{
    const quarnel::test::TempDir root;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"usage", "deepseek", "--claim-reset"}, 1,
         "quarnel: deepseek: deepseek has no limit resets: only a ChatGPT or Antigravity plan gives them\n"},
        {{"usage", "--claim-reset", "mistral/work"}, 1,
         "quarnel: mistral/work: mistral/work has no limit resets: only a ChatGPT or Antigravity plan gives them\n"},
        {{"usage", "--help", "a", "b"}, 0, "usage: quarnel usage [ACCOUNT] [--claim-reset]\n"},
        {{"usage", "a", "b"}, 2, "quarnel: unexpected `usage` argument `b`\n"},
        {{"usage", "-x", "--help"}, 2, "quarnel: unknown `usage` flag `-x`; expected `--claim-reset`\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.args = c.args;
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA"};
        const ProgramOutput result = quarnel::test::run_quarnel(run);
        EXPECT_EQ(result.exit_code, c.code) << c.args[1];
        EXPECT_EQ(result.out, c.out);
    }
}

} // namespace
