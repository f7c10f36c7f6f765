// A bad command line through the real program: one line on stderr, exit code 2.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::test {
namespace {

TEST(ArgsProgram, BadCommandLinePrintsOneLineAndExitsTwo)
{
    const struct {
        std::vector<std::string> args;
        std::string lang;
        std::string err;
    } cases[] = {
        {{"--bogus"}, "en", "quarnel: unknown flag `--bogus`; see --help\n"},
        {{"--bogus"}, "ru", "quarnel: неизвестный флаг `--bogus`; см. --help\n"},
        {{"-p", "--max-steps", "x", "hi"}, "en", "quarnel: --max-steps expects a positive integer, got `x`\n"},
        {{"auth", "list"}, "ru", "quarnel: у `auth` нет команды `list`; есть check, use, models, balance и import\n"},
        {{"--model"}, "ru", "quarnel: флагу `--model` нужно значение\n"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.args = c.args;
        run.env = {{"QUARNEL_LANG", c.lang}};
        const ProgramOutput result = run_quarnel(run);
        EXPECT_EQ(result.exit_code, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
} // namespace quarnel::test
