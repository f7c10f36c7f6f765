// Commands coloured for the permission card, with here-document bodies in their own language.

#include "render/command_highlight.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include "style_fixture.h"

namespace quarnel::render {
namespace {

using test::colour_roles;
using test::tagged;
using Lines = std::vector<std::string>;

// The whole command split at line feeds (a CR before a line feed dropped), each line coloured
// with one fresh state of the dialect.
std::vector<std::string> command_highlight_lines(std::string_view command, bool powershell, const StyleRoles& roles)
{
    // One state serves the whole command, since an open quote, block comment or here-document must
    // carry over into the next line. A state made inside the loop would lose it.
    CommandHighlightState state;
    state.powershell = powershell;
    std::vector<std::string> lines;
    // rest and line are views into this string, so it has to outlive the loop.
    const std::string valid = text::utf8_lossy(command);
    std::string_view rest = valid;
    // The exit test sits at the bottom, so the last piece is coloured too, even when empty: "a\n"
    // gives two lines and an empty command gives one.
    for (;;) {
        const size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        // A CR goes only when a line feed follows it. One at the very end of the command reaches
        // the highlighter as text.
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        std::string out;
        command_highlight_line(line, state, roles, out);
        lines.push_back(std::move(out));
        if (feed == std::string_view::npos)
            break;
        rest.remove_prefix(feed + 1);
    }
    return lines;
}

// Turns the escapes of each coloured line into readable marks such as {keyword} and {/}, so the
// tests below can compare plain strings.
Lines posix(std::string_view command)
{
    Lines out;
    for (const std::string& line : command_highlight_lines(command, false, colour_roles()))
        out.push_back(tagged(line));
    return out;
}

Lines pwsh(std::string_view command)
{
    Lines out;
    for (const std::string& line : command_highlight_lines(command, true, colour_roles()))
        out.push_back(tagged(line));
    return out;
}

TEST(CommandHighlight, PosixWords)
{
    struct Case {
        std::string_view command;
        std::string_view shown;
    };
    // The quoting row shows both rules: a backslash does not escape inside single quotes, so 'a\'
    // is a complete string, while \" keeps a double-quoted string open. A digit after a dash makes
    // no option, which leaves -1 uncoloured.
    const Case cases[] = {
        {"ls --all -l -1 ./src ~ /tmp x", "ls {code}--all{/} {code}-l{/} -1 {heading}./src{/} {heading}~{/} {heading}/tmp{/} x"},
        {"if true; then echo 42; fi", "{keyword}if{/} true; {keyword}then{/} echo {literal}42{/}; {keyword}fi{/}"},
        {"echo a#b; # note", "echo a#b; {comment}# note{/}"},
        {"echo $HOME $d/x", "echo $HOME {heading}$d/x{/}"},
        {"echo 'a\\' \"b\\\"c\"", "echo {literal}'a\\'{/} {literal}\"b\\\"c\"{/}"},
        {"C:\\dir a|b&&c", "C:\\dir a|b&&c"},
        {"cat <<< word", "cat <<< word"},
        {"a\tb\x1b", "a    b^["},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix(c.command), (Lines{std::string(c.shown)})) << c.command;
}

TEST(CommandHighlight, PosixStringSpansLines)
{
    // The open quote colours the start of the second line. The style is closed at the end of the
    // first line and opened again on the next, so each line stands by itself.
    EXPECT_EQ(posix("echo \"one\ntwo\" done"), (Lines{"echo {literal}\"one{/}", "{literal}two\"{/} {keyword}done{/}"}));
}

TEST(CommandHighlight, PythonHeredocBody)
{
    // The quotes around the delimiter are not part of the closing word: a bare EOF ends the body.
    // After it, colouring returns to shell rules, as the -a of ls shows.
    EXPECT_EQ(posix("python3 - <<'EOF'\nimport os  # why\nEOF\nls -a"),
              (Lines{"python3 - {keyword}<<'EOF'{/}",
                     "{keyword}import{/} os  {comment}# why{/}", "{keyword}EOF{/}", "ls {code}-a{/}"}));
}

TEST(CommandHighlight, HeredocLanguageFromTheTargetOrTheDelimiter)
{
    // cat names no language, so the .sql ending of the redirection target decides. The next checks
    // find the name with no blank after the sign, behind a pipe to tee, and in the delimiter
    // itself.
    EXPECT_EQ(posix("cat <<EOF > q.sql\nselect 1\nEOF"),
              (Lines{"cat {keyword}<<EOF{/} > q.sql", "{keyword}select{/} {literal}1{/}", "{keyword}EOF{/}"}));
    EXPECT_EQ(posix("cat <<EOF >q.sql\nselect 1\nEOF")[1], "{keyword}select{/} {literal}1{/}");
    EXPECT_EQ(posix("cat <<EOF | tee out.py\nif x: pass\nEOF")[1], "{keyword}if{/} x: {keyword}pass{/}");
    EXPECT_EQ(posix("cat <<SQL\nselect 1\nSQL")[1], "{keyword}select{/} {literal}1{/}");
    // No program, target or delimiter that names a language: the body is plain.
    EXPECT_EQ(posix("cat <<END\nif x; then 'q'\nEND"),
              (Lines{"cat {keyword}<<END{/}", "if x; then 'q'", "{keyword}END{/}"}));
    // A program that is no known interpreter leaves the choice to the target.
    EXPECT_EQ(posix("ruby <<EOF > x.py\nif x\nEOF")[1], "{keyword}if{/} x");
    EXPECT_EQ(posix("/usr/bin/node --eval <<JS\nconst a = 1\nJS")[1], "{keyword}const{/} a = {literal}1{/}");
}

TEST(CommandHighlight, StripTabsEndLine)
{
    // With <<- the leading tab is ignored when looking for the closing word, yet it is still
    // drawn, as four spaces. Without the dash the same line belongs to the body, and the END at
    // the left margin closes it.
    EXPECT_EQ(posix("cat <<-END\n\tEND\nls"), (Lines{"cat {keyword}<<-END{/}", "{keyword}    END{/}", "ls"}));
    EXPECT_EQ(posix("cat <<END\n\tEND\nEND"), (Lines{"cat {keyword}<<END{/}", "    END", "{keyword}END{/}"}));
}

TEST(CommandHighlight, TwoHeredocsOnOneLineAreReadInOrder)
{
    // Both delimiters wait in the order they were written: a1 belongs to A, and b1 is read as the
    // body of B only after the line A.
    EXPECT_EQ(posix("paste <<A <<\"B\"\na1\nA\nb1\nB\nx"),
              (Lines{"paste {keyword}<<A{/} {keyword}<<\"B\"{/}", "a1", "{keyword}A{/}", "b1", "{keyword}B{/}", "x"}));
    // An empty quoted delimiter opens nothing.
    EXPECT_EQ(posix("cat <<'' x"), (Lines{"cat <<{literal}''{/} x"}));
}

TEST(CommandHighlight, PowerShellLine)
{
    struct Case {
        std::string_view command;
        std::string_view shown;
    };
    // Keywords match in any case (If, $NULL). A doubled quote stays inside a single-quoted string,
    // and a backtick escapes a double quote. A # inside a word, as in a#b, starts no comment.
    const Case cases[] = {
        {"Get-Item -Path C:\\x $env:TEMP $NULL", "Get-Item {code}-Path{/} {heading}C:\\x{/} {heading}$env:TEMP{/} {keyword}$NULL{/}"},
        {"If ($a) { 'it''s' }", "{keyword}If{/} ({heading}$a{/}) { {literal}'it''s'{/} }"},
        {"Write \"a`\"b\" # c", "Write {literal}\"a`\"b\"{/} {comment}# c{/}"},
        {"x <# note #> y", "x {comment}<# note #>{/} y"},
        {"a#b", "a#b"},
        {"-5 --x", "-5 --x"},
        {"$", "$"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pwsh(c.command), (Lines{std::string(c.shown)})) << c.command;
}

TEST(CommandHighlight, PowerShellConstructsSpanLines)
{
    // The closing mark stands at the start of its line, and what follows it is coloured as
    // ordinary code again, so the 1 is a literal.
    EXPECT_EQ(pwsh("$s = @'\ntext\n'@ + 1"),
              (Lines{"{heading}$s{/} = {keyword}@'{/}", "{literal}text{/}", "{keyword}'@{/} + {literal}1{/}"}));
    EXPECT_EQ(pwsh("<# a\nb #> c"), (Lines{"{comment}<# a{/}", "{comment}b #>{/} c"}));
}

TEST(ShellWordsBackward, SplitsAtBlanksAndOperators)
{
    // 13 is the length of the text, so the scan starts behind the e and moves left. Neighbouring
    // separators such as ") &&" yield no empty words between them.
    ShellWordsBackward words("a b;c|(d) &&e", 13);
    std::vector<std::string_view> got;
    while (const auto word = words.next())
        got.push_back(*word);
    EXPECT_EQ(got, (std::vector<std::string_view>{"e", "d", "c", "b", "a"}));
}

TEST(CommandHighlight, ColoursOffIsThePlainCommand)
{
    const Lines got = command_highlight_lines("python3 <<EOF\nx = 1 # c\nEOF", false, test::plain_roles());
    EXPECT_EQ(got, (Lines{"python3 <<EOF", "x = 1 # c", "EOF"}));
}

} // namespace
} // namespace quarnel::render
