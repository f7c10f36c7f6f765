// The read-only program rules and the POSIX classifier over tables of commands, with predicates
// that accept plain relative paths as the permission layer's would accept paths in the work area.
#include "agent/permissions/shell/read_only_classifier.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "agent/permissions/shell/command_split.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Args = std::vector<std::string>;

// Splits with the same tokenizer the other tests check, so quotes are already gone. Empty text
// gives an empty list, which is how the table below asks about `git` with no arguments.
Args words_of(std::string_view command) { return shell_tokenize_words(command); }

TEST(ReadOnlyPrograms, DeniedFlags)
{
    // A long flag is also caught when shortened, since option parsers accept unambiguous prefixes:
    // `--pr` stands for `--pre`, and `--outp=f` is caught with its value. `git diff --text` passes
    // because it is a full option of its own, while the longer `--textc` is not. Short flags are
    // found inside a cluster (`-uLn`) and with the value joined on (`-oout.txt`).
    const struct {
        std::string_view command;
        bool denied;
    } cases[] = {
        {"find . -name x -delete", true}, {"find -L .", true},        {"rg --pre=cat x", true},
        {"rg --pr x", true},              {"rg -uLn x", true},        {"git diff --outp=f", true},
        {"sort -o out.txt a", true},      {"sort -oout.txt a", true}, {"git diff --textc", true},
        {"find . -name x", false},        {"rg -n x", false},         {"git diff --stat", false},
        {"git log --oneline", false},     {"sort -r a", false},       {"git diff --text", false},
        {"find . -exec rm {} ;", true},   {"gh pr view --web", true}, {"grep -rn x .", false},
        {"sort --o=out.txt a", true},     {"sort --o out.txt a", true}, {"date --s=2020-01-01", true},
        {"wc --f=list", true},            {"printf -v x %s", true},   {"printf -vx %s", true},
        {"printf %s x", false},
    };
    for (const auto& c : cases) {
        // The first word selects the program's rules and the rest are its arguments. The words
        // need a named variable because the span points into them, and each command needs at least
        // one word.
        const Args words = words_of(c.command);
        EXPECT_EQ(program_has_denied_flag(words[0], std::span<const std::string>(words).subspan(1)), c.denied)
            << c.command;
    }
}

TEST(ReadOnlyPrograms, GitAndCargoArguments)
{
    // Some subcommands both list and change things, so their arguments decide: `branch -a` lists
    // while `branch new` creates, and `-vd` is refused for the `d` in its cluster. `stash` alone
    // is refused because it stores the work tree's changes, unlike `stash list`.
    const struct {
        std::string_view args;
        bool read_only;
    } git[] = {
        {"stash", false},       {"stash pop", false},       {"stash list", true},
        {"stash show -p", true}, {"branch", true},           {"branch -a", true},
        {"branch --list", true}, {"branch new", false},      {"branch -d x", false},
        {"branch -vd", false},  {"branch --set-upstream-to=o/m", false},
        {"branch --set-upstream-t=o/m", false}, {"branch --unset-up", false}, {"branch --edit", false},
        {"tag", true},          {"tag -l", true},           {"tag release", false},
        {"remote -v", true},    {"remote add o u", false},  {"remote show o", false},
        {"", false},            {"push", false},            {"status --short", true},
    };
    for (const auto& c : git)
        EXPECT_EQ(git_read_only(words_of(c.args)), c.read_only) << "git " << c.args;

    // Every cargo command can run code the project ships (build scripts, macros, an alias in
    // .cargo/config.toml shadowing `fmt`, a rustc wrapper, a toolchain path in rust-toolchain.toml).
    const struct {
        std::string_view args;
        // Passed on to cargo_read_only, but no row gains from it: `fmt` is refused even when this
        // is true.
        bool fmt_allowed;
        bool read_only;
    } cargo[] = {
        {"build", true, false},
        {"test -- --nocapture --test-threads=1", true, false},
        {"clippy -- -D warnings", true, false},
        {"check", true, false},
        {"doc", true, false},
        {"tree", false, false},
        {"metadata --format-version 1", false, false},
        {"fmt --check", false, false},
        {"fmt", true, false},
    };
    for (const auto& c : cargo)
        EXPECT_EQ(cargo_read_only(words_of(c.args), c.fmt_allowed), c.read_only) << "cargo " << c.args;
}

// Accepts plain relative paths: no leading '/', '~' or '-' other than options, no "..".
ReadOnlyPredicates inside_predicates()
{
    ReadOnlyPredicates p;
    // The empty check must come first, since `s[0]` is read right after it. The test for `..`
    // looks at the whole text, so a harmless name such as `a..b` is refused too.
    const auto inside = [](std::string_view s) {
        return !s.empty() && s[0] != '/' && s[0] != '~' && s.find("..") == std::string_view::npos;
    };
    // Options pass before the path check, whatever they contain: `-I../x` is accepted here
    // although `../x` is not. `inside` is captured by value because these predicates are called
    // after this function has returned.
    p.argument_ok = [inside](std::string_view s) { return s.starts_with("-") || s == "/dev/null" || inside(s); };
    // A bare prefix test: it would accept `tmp/x>out.txt`, so the refusal of `cat a
    // >tmp/x>out.txt` in the table has to come from the classifier noticing the second `>`.
    p.may_write_redirect = [](std::string_view s) { return s.starts_with("tmp/"); };
    p.may_read_redirect = inside;
    return p;
}

TEST(ReadOnlyClassifier, CommandsUnderTheReadOnlyList)
{
    // Some programs pass in certain forms alone. `sed` needs `-n` and a script that prints
    // numbered lines, so `1,20p` passes while `p` does not. The second operand of `uniq` is its
    // output file, so `uniq a b` is refused, and so is `uniq -- a -b`, where `--` turns `-b` into
    // an operand.
    const struct {
        // The command as typed, before quotes are removed. The classifier is stricter than the
        // shell here: `echo '$(date)'` is refused although the single quotes would stop the
        // substitution.
        std::string_view command;
        // After `>&`, a number or `-` copies or closes a descriptor and writes no file, so `>& 2`
        // and `2>&-` pass while `>& out.txt` is refused. A `#` starts a comment at the beginning
        // of a word, not within one, which is why `a#b` passes.
        bool read_only;
    } cases[] = {
        {"ls -la src", true},
        {"ls -la ~/x", false},
        {"rm x", false},
        {"cat a > /dev/null", true},
        {"cat a > out.txt", false},
        {"cat a > tmp/out.txt", true},
        {"cat a >", false},
        {"grep x f 2>&1", true},
        {"grep x f a>b", false},
        {"wc -l < in.txt", true},
        {"wc -l < /etc/passwd", false},
        {"cat <<EOF", false},
        {"cat <<<word", false},
        {"cat <$f", false},
        {"cat <", false},
        {"echo $(date)", false},
        {"echo `date`", false},
        {"diff <(a) <(b)", false},
        {"echo '$(date)'", false},
        {"FOO=1 ls", false},
        {"nohup ls", true},
        {"sed -n 1,20p f", true},
        {"sed -n $p f", false}, // the '$' is an expansion as written
        {"sed -n p f", false},
        {"sed -i 1p f", false},
        {"sed -n 1p -i f", false},
        {"sed 1p f", false},
        {"uniq a", true},
        {"uniq a b", false},
        {"uniq -c a", true},
        {"uniq -- a -b", false},
        {"uniq -- a", true},
        {"gh pr", false},
        {"gh pr view 12", true},
        {"gh pr merge 12", false},
        {"git status", true},
        {"git push", false},
        {"git -c core.pager=x log", false},
        {"cargo build", false},
        {"cargo test", false},
        {"ls *.rs", true},
        {"cat *.rs", false},
        {"ls src/*.rs", false},
        {"ls {a,b}", false},
        {"< in.txt", true},
        {"echo $HOME", false},
        {"echo \"$HOME\"", false},
        {"echo hi", true},
        {"find . -name x -delete", false},
        {"/bin/ls", false},
        {"ls\t-la\tsrc", true},
        {"cat a\t>\tout.txt", false},
        // bash opens a file for both streams, or a second redirection in the same word.
        {"echo hi >&out.txt", false},
        {"echo hi >&/etc/x", false},
        {"echo hi >& out.txt", false},
        {"cat a 2>&1>out.txt", false},
        {"cat a >tmp/x>out.txt", false},
        {"cat a >&2", true},
        {"cat a 2>&-", true},
        {"cat a >& 2", true},
        // A comment hides the quote that seems to hold the next line.
        {"echo #'\nrm x\n#'", false},
        {"ls #\"\nrm x\n#\"", false},
        {"echo a#b", true},
        {"grep '#' a", true},
        {"ls;#'\nrm x\n#'", false},
        {"echo $'\\'' #'\nrm x\nx'", false},
    };
    const ReadOnlyPredicates predicates = inside_predicates();
    for (const auto& c : cases)
        EXPECT_EQ(permit_classify_shell_command(c.command, READ_ONLY_PROGRAMS, false, predicates), c.read_only)
            << c.command;
}

TEST(ReadOnlyClassifier, ListingProgramsSkipTheGlobCheck)
{
    // The shorter list relaxes the check on globs with a directory part, not the others: `.*` can
    // reach hidden names and the parent directory, and is still refused. `cat` is not on this
    // list, so even a plain relative path does not help it.
    const ReadOnlyPredicates predicates = inside_predicates();
    EXPECT_TRUE(permit_classify_shell_command("ls src/*.rs", LISTING_PROGRAMS, false, predicates));
    EXPECT_FALSE(permit_classify_shell_command("cat a", LISTING_PROGRAMS, false, predicates));
    EXPECT_FALSE(permit_classify_shell_command("ls .*", LISTING_PROGRAMS, false, predicates));
}

TEST(ReadOnlyClassifier, MissingPredicatesRefuse)
{
    // With no predicates set there is nobody to approve an argument, so `ls src` must be refused.
    // `pwd` has no argument or redirection to ask about and passes. A caller that forgets a
    // predicate thus gets a refusal, not a pass.
    const ReadOnlyPredicates none;
    EXPECT_FALSE(permit_classify_shell_command("ls src", READ_ONLY_PROGRAMS, false, none));
    EXPECT_TRUE(permit_classify_shell_command("pwd", READ_ONLY_PROGRAMS, false, none));
}

} // namespace
} // namespace quarnel::agent
