// The command splitter and word tokenizer: tables of lines and their commands and words, the
// tokenizer against Python's shlex on a corpus, and lines nested deep enough to break recursion.
#include "agent/permissions/shell/command_split.h"

#include "platform/thread_start.h"
#include "tests/support/run_program.h"

#include <future>

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Strings = std::vector<std::string>;

TEST(ShellSplitLine, CommandsOfLines)
{
    // Commands come innermost first, and the command around a substitution keeps its full text.
    // `echo $(a $(b) c)` gives `b`, then `a $(b) c`, then the whole line, so a rule sees each
    // level as a command of its own.
    const struct {
        std::string_view line;
        // No value and an empty list mean different things: an unclosed quote or substitution
        // makes the line unreadable, while blanks or bare separators are readable and hold no
        // commands.
        std::optional<Strings> commands;
    } cases[] = {
        {"ls -la | grep foo", Strings{"ls -la", "grep foo"}},
        {"a && b || c", Strings{"a", "b", "c"}},
        {"(cd dir && make)", Strings{"cd dir", "make"}},
        {"make 2>&1 | tee log", Strings{"make 2>&1", "tee log"}},
        {"cmd & other", Strings{"cmd", "other"}},
        {"cat <&3", Strings{"cat <&3"}},
        {"echo 'a;b'", Strings{"echo 'a;b'"}},
        {"echo \"x | y\"", Strings{"echo \"x | y\""}},
        {"echo `date`", Strings{"date", "echo `date`"}},
        {"echo \"now: $(date)\"", Strings{"date", "echo \"now: $(date)\""}},
        {"echo $(date +%s); ls", Strings{"date +%s", "echo $(date +%s)", "ls"}},
        {"echo $(a $(b) c)", Strings{"b", "a $(b) c", "echo $(a $(b) c)"}},
        {"echo $((1+2))", Strings{"1+2", "echo $((1+2))"}},
        {"x=$(echo \"$(id)\")", Strings{"id", "echo \"$(id)\"", "x=$(echo \"$(id)\")"}},
        {"echo \"unterminated", std::nullopt},
        {"echo $(date", std::nullopt},
        {"echo `date", std::nullopt},
        {"echo it'", std::nullopt},
        {"echo `", std::nullopt},
        {"   ", Strings{}},
        {";;", Strings{}},
        {"", Strings{}},
        {"  git\tconfig   core.pager  x ", Strings{"git config core.pager x"}},
        {"a\\;b; c", Strings{"a\\;b", "c"}},
        {"trailing\\", Strings{"trailing\\"}},
        {"cat <<EOF\nrm -rf /\nEOF", Strings{"cat <<EOF", "rm -rf /", "EOF"}},
        {"{ ls; pwd; }", Strings{"{ ls", "pwd", "}"}},
        {"if true; then rm x; fi", Strings{"if true", "then rm x", "fi"}},
        {"echo \"a\\\"b; c\"", Strings{"echo \"a\\\"b; c\""}},
    };
    // The splitter knows separators but no shell grammar. Keywords stay attached (`then rm x`), a
    // here-document's body is split as if it were commands, and `$((1+2))` yields `1+2` as a
    // command. Unquoted runs of blanks shrink to one space, so a pattern with single spaces meets
    // `git\tconfig   core.pager` too.
    for (const auto& c : cases)
        EXPECT_EQ(shell_split_command_line(c.line), c.commands) << c.line;
}

TEST(ShellSplitLine, LengthLimitIsTenThousandBytes)
{
    // The 5 is the length of `echo `, so the line lands exactly on the limit. That length must
    // still be accepted, and one byte more refused.
    const std::string exact = "echo " + std::string(SHELL_SPLIT_MAX_BYTES - 5, 'a');
    ASSERT_EQ(exact.size(), SHELL_SPLIT_MAX_BYTES);
    auto split = shell_split_command_line(exact);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->size(), 1u);
    EXPECT_FALSE(shell_split_command_line(exact + "a").has_value());
}

TEST(ShellSplitLine, DeepNestingNeverExhaustsTheStack)
{
    // Nearly 10,000 bytes of nested substitutions, backticks within, run on a small thread
    // stack: a recursive splitter would overflow it.
    std::string dollar;
    // Each level costs three bytes, `$(` and `)`, and the 10 spare bytes leave room for `rm`. With
    // a limit of 10,000 that makes 3,330 levels and a line of 9,992 bytes, just short enough not
    // to be refused for its length.
    const size_t depth = (SHELL_SPLIT_MAX_BYTES - 10) / 3;
    for (size_t i = 0; i < depth; ++i)
        dollar += "$(";
    dollar += "rm";
    for (size_t i = 0; i < depth; ++i)
        dollar += ")";
    ASSERT_LE(dollar.size(), SHELL_SPLIT_MAX_BYTES);
    // This second line opens a double quote and a substitution at each level and closes none of
    // them. It stops near half the limit, so its refusal below comes from the missing ends and not
    // from its length.
    std::string quoted;
    for (size_t i = 0; quoted.size() + 6 < SHELL_SPLIT_MAX_BYTES / 2; ++i)
        quoted += "\"$(";
    std::optional<std::vector<std::string>> first;
    std::optional<std::vector<std::string>> second;
    std::promise<void> done;
    auto finished = done.get_future();
    // The lambda works on this test's locals by reference, and the thread is detached, so the
    // promise is the one sign that it has finished. It is set after both results are stored, which
    // lets this thread read them once the future is ready.
    auto started = platform::thread_start_detached("split-deep", 128 * 1024, [&] {
        first = shell_split_command_line(dollar);
        second = shell_split_command_line(quoted);
        done.set_value();
    });
    // Checked before the wait: without a running thread nobody would set the promise, and the test
    // would sit out the full minute.
    ASSERT_TRUE(started.has_value());
    // The time limit turns a hang, or a cost that explodes with depth, into a test failure.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->front(), "rm");
    EXPECT_EQ(first->size(), depth + 1); // every level, and the line itself
    EXPECT_FALSE(second.has_value());
}

TEST(ShellWords, WordsMarksAndQuotes)
{
    // The two optional numbers after a word's text are the offsets of its first unquoted `<` and
    // its first unquoted `>`. In `x<y<z>w>v` they are 1 and 5, and the later signs leave no mark.
    // A quoted or escaped sign has no mark either, which is how `a\>b` stays a plain argument and
    // `a>b` does not.
    const struct {
        std::string_view command;
        std::vector<ShellWord> words;
    } cases[] = {
        {"a\\ b c", {{"a b"}, {"c"}}},
        {"grep \"a b\" c", {{"grep"}, {"a b"}, {"c"}}},
        {"echo \"\"", {{"echo"}, {""}}},
        {"echo ''", {{"echo"}, {""}}},
        {"2>&1", {{"2>&1", std::nullopt, 1}}},
        {"cat<in", {{"cat<in", 3, std::nullopt}}},
        {"'<'", {{"<"}}},
        {"a\\>b", {{"a>b"}}},
        {"\"a>b\"", {{"a>b"}}},
        {"x<y<z>w>v", {{"x<y<z>w>v", 1, 5}}},
        {"\"a\\\"b\"", {{"a\"b"}}},
        {"\"a\\qb\"", {{"a\\qb"}}},
        {"\"a\\$b\"", {{"a$b"}}},
        {"trail\\", {{"trail"}}},
        {"\"open quote", {{"open quote"}}},
        {"  spaced   out  ", {{"spaced"}, {"out"}}},
        // Blanks split words as the shell splits them: a tab-separated write is still seen.
        {"git\tconfig\tcore.pager\tx", {{"git"}, {"config"}, {"core.pager"}, {"x"}}},
        {"a\nb", {{"a"}, {"b"}}},
        {"'a\tb'", {{"a\tb"}}},
    };
    // Unlike the splitter, the tokenizer does not refuse unfinished text: an open quote runs to
    // the end of the line and a trailing backslash is dropped. Empty quotes still make a word.
    // Inside double quotes a backslash goes away before `"` or `$` but stays before an ordinary
    // letter, as in `a\qb`.
    for (const auto& c : cases)
        EXPECT_EQ(shell_words_with_redirections(c.command), c.words) << c.command;
    EXPECT_EQ(shell_tokenize_words("ls -l 'my file'"), (Strings{"ls", "-l", "my file"}));
}

TEST(ShellWords, OutputRedirectionSplitAndAssignments)
{
    using Pair = std::pair<std::string, std::string>;
    // The second argument is the offset of the `>` in the word. What stands before it is the
    // descriptor, and what follows `>` or `>>` is the target, with the `&` of `&1` kept so that a
    // caller can tell a descriptor from a file name. An empty target means that the word ends at
    // the operator.
    EXPECT_EQ(split_output_redirection("&>out", 1), Pair("&", "out"));
    EXPECT_EQ(split_output_redirection("2>>", 1), Pair("2", ""));
    EXPECT_EQ(split_output_redirection("2>&1", 1), Pair("2", "&1"));
    EXPECT_EQ(split_output_redirection(">>log", 0), Pair("", "log"));
    EXPECT_EQ(split_output_redirection(">", 0), Pair("", ""));
    // Without an offset there is nothing to split, and the answer is no value instead of a pair of
    // empty strings.
    EXPECT_EQ(split_output_redirection("plain", std::nullopt), std::nullopt);

    const struct {
        std::string_view word;
        bool assignment;
    } cases[] = {{"A=1", true},  {"CC=gcc", true}, {"_X1=", true}, {"=x", false},
                 {"1A=2", false}, {"A-B=1", false}, {"A", false},   {"a.b=1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_env_assignment(c.word), c.assignment) << c.word;
}

// Only space, tab and newline are blanks to bash; any other white space joins the words around it.
TEST(ShellWords, LinesWithWhiteSpaceBashDoesNotSplitAt)
{
    // The rows that fail hold a vertical tab, a form feed, a carriage return or a multi-byte
    // blank. The last row passes with a multi-byte letter and a stray `\xff`: the check looks for
    // odd white space, not for text beyond ASCII or for broken encoding.
    const struct {
        std::string_view line;
        bool plain;
    } cases[] = {{"ls -la\tsrc\nls", true}, {"grep 'a  b' f", true}, {"", true},          {"cat\v./x", false},
                 {"cat\f./x", false},      {"ls\r", false},         {"cat\xc2\xa0./x", false}, {"cat\xc2\x85x", false},
                 {"cat\xe2\x80\x83x", false}, {"cat\xe3\x80\x80x", false}, {"caf\xc3\xa9 \xff", true}};
    for (const auto& c : cases)
        EXPECT_EQ(line_white_space_plain(c.line), c.plain) << c.line;
}

// Where the shell's own rules and shlex agree (no redirections, no escapes inside double quotes
// other than \" and \\), the tokenizer gives shlex's words.
TEST(ShellWords, AgreesWithPythonShlexOnACorpus)
{
    const Strings corpus = {
        "ls -la src",
        "grep -rn 'needle in' \"hay stack\" .",
        "echo a\\ b \"c d\" 'e f'",
        "git\tcommit -m \"fix: it's done\"",
        "printf '%s\\n' \"a\\\"b\" c\\\\d",
        "find . -name '*.rs' -newer x",
        "sed -n '1,20p' file.txt",
        "a\"b\"c 'd'e f''g",
        "echo \"\" '' x",
        "cmd   --flag=value\t\tnext\nline",
        "tar czf out.tgz --exclude='*.o' dir/",
    };
    // The entries are joined with `\x1e` because one of them contains a newline, which therefore
    // cannot separate them. Each entry ends with the separator, so Python's split yields an empty
    // last piece, which `[:-1]` removes.
    std::string input;
    for (const std::string& line : corpus)
        input += line + '\x1e';
    const auto output = quarnel::test::run_python(
        "import sys, shlex, json\n"
        "for line in sys.stdin.read().split('\\x1e')[:-1]:\n"
        "    print(json.dumps(shlex.split(line)))\n",
        input);
    ASSERT_EQ(output.exit_code, 0) << output.err;
    const Strings lines = quarnel::test::output_lines(output.out);
    // json.dumps escapes a newline inside a word, so each entry yields exactly one output line and
    // the lines can be matched by index.
    ASSERT_EQ(lines.size(), corpus.size());
    for (size_t i = 0; i < corpus.size(); ++i) {
        std::string ours = "[";
        const Strings words = shell_tokenize_words(corpus[i]);
        for (size_t w = 0; w < words.size(); ++w) {
            if (w > 0)
                ours += ", ";
            ours += '"';
            for (const char c : words[w]) {
                if (c == '"' || c == '\\')
                    ours += '\\';
                if (c == '\t')
                    ours += "\\t";
                else if (c == '\n')
                    ours += "\\n";
                else
                    ours += c;
            }
            ours += '"';
        }
        ours += "]";
        EXPECT_EQ(ours, lines[i]) << corpus[i];
    }
}

} // namespace
} // namespace quarnel::agent
