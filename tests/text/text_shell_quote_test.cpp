// Shell quoting against a real shell: every text comes back from `sh -c 'printf %s WORD'` as it was.
#include "text/shell_quote.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace {

using quarnel::text::shell_single_quoted;
using quarnel::text::shell_word;

TEST(ShellQuoting, EveryTextComesBackAsOneWord)
{
    for (const std::string text : {"plain", "1700-a.b", "it's", "a b", "$(rm -rf ~)", "''", "", "x;y", "~/z", "*"}) {
        for (const std::string& word : {shell_single_quoted(text), shell_word(text)}) {
            const quarnel::test::ProgramOutput out =
                quarnel::test::run_program("/usr/bin/timeout", {.args = {"30", "/bin/sh", "-c", "printf %s " + word}});
            EXPECT_EQ(out.exit_code, 0) << word;
            EXPECT_EQ(out.out, text) << word;
        }
    }
    EXPECT_EQ(shell_word("1700-a.b"), "1700-a.b");
    EXPECT_EQ(shell_word("a b"), "'a b'");
}

} // namespace
