// A bad command line through the real program: one line on stderr, exit code 2.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::test {
namespace {

// Each row is one run of the program, with stderr compared whole: an extra line, a usage text or
// another quoting of the refused word would fail it.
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
        // The refused word is quoted with its controls shown, not obeyed, on one line.
        {{"--bo\x1b[2Jgus"}, "en", "quarnel: unknown flag `--bo^[[2Jgus`; see --help\n"},
        {{"--effort=\x1b]0;x\x07"}, "en",
         "quarnel: --effort expects default, off, low, medium, high, xhigh, max or the provider's own name, and what "
         "came was \"^[]0;x^G\"\n"},
        {{"-p", "--max-steps", "1\n2", "hi"}, "en", "quarnel: --max-steps expects a positive integer, got `1^J2`\n"},
        {{"login", "--k\x1b[1m"}, "en",
         "quarnel: unknown flag `--k^[[1m`; the login/logout/auth commands have --key, --model, --url, --api, "
         "--thinking-off, --interactions-history, --all, --primary, --paste, --no-check, --dry-run, --access-key and "
         "--import\n"},
    };
    for (const auto& c : cases) {
        ProgramRun run;
        run.args = c.args;
        // The wording follows this variable: the two `--bogus` rows differ in it alone, and the
        // flag names and backquotes stay the same in both languages.
        run.env = {{"QUARNEL_LANG", c.lang}};
        const ProgramOutput result = run_quarnel(run);
        EXPECT_EQ(result.exit_code, 2) << c.err;
        // Controls come back in caret form, the byte plus 0x40: 0x1b becomes `^[`, 0x07 becomes
        // `^G` and the newline 0x0a becomes `^J`. So `1\n2` reads `1^J2`, and the message still
        // ends in its one newline.
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

} // namespace
} // namespace quarnel::test
