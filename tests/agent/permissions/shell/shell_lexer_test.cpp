// The lexer's reading of bash text: commands split where bash splits them, words after quote
// removal, expansions known only at run time marked, and here-documents and comments kept out of
// the command stream.
#include "agent/permissions/shell/shell_lexer.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Each command as its words joined by '|', an unknown piece read as '?'; sorted, since the
// commands of substitutions come in no fixed order.
std::vector<std::string> commands_of(std::string_view text)
{
    const LexResult lex = shell_lex(text);
    EXPECT_FALSE(lex.failure) << text << ": " << lex.failure.value_or("");
    std::vector<std::string> out;
    for (const LexCommand& command : lex.commands) {
        std::string line;
        for (const LexWord& word : command.words)
            line += (line.empty() ? "" : "|") + word.text("?");
        for (const LexRedirect& r : command.redirects)
            line += (line.empty() ? "" : "|") + r.op + r.target.text("?");
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Lines = std::vector<std::string>;

TEST(ShellLexer, SplitsAndRemovesQuotesAsBashDoes)
{
    const struct {
        std::string_view text;
        Lines commands;
    } cases[] = {
        {"ls -la | grep x && rm y; echo z &", {"echo|z", "grep|x", "ls|-la", "rm|y"}},
        {"$'\\x72m' 'a b' \"c\\\"d\" e\\ f", {"rm|a b|c\"d|e f"}},
        {"r\\\nm x", {"rm|x"}},
        {"echo \"$HOME/x\" ${a:-b} `date`", {"date", "echo|?/x|?|?"}},
        {"echo $(ls \"$(pwd)\")", {"echo|?", "ls|?", "pwd"}},
        {"if a; then b; elif c; then d; else e; fi", {"a", "b", "c", "d", "e"}},
        {"for f in x y; do g \"$f\"; done", {"for|f|in|x|y", "g|?"}},
        {"case $x in a|b) one;; (c) two ;; *) three;; esac; four", {"four", "one", "three", "two"}},
        {"f() { a; }; function g { b; }; ( c ); { d; }", {"a", "b", "c", "d"}},
        {"echo it # it's a comment\nnext", {"echo|it", "next"}},
        {"cat <<EOF > out\nrm x\n\"open\nEOF\nafter", {"after", "cat|<<EOF|>out"}},
        {"cat <<-'E'\n\tit's\n\tE\nafter", {"after", "cat|<<-E"}},
        {"x=(1 2 \"3\") y+=(4) && [[ $x =~ ^(a|b)$ && -f y ]] && ls @(a|b)", {"[[|?|=~|^(a|b)$|&&|-f|y|]]", "ls|@(a|b)", "x=(1 2 \"3\")|y+=(4)"}},
        {"coproc w { a; }; coproc b c; time -p d; ! e", {"a", "b|c", "d", "e"}},
        {"echo $((1 + $(n))) 2>&1 >/dev/null", {"echo|?|>&1|>/dev/null", "n"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands_of(c.text), c.commands) << c.text;
}

TEST(ShellLexer, FeedsHereDocumentsAndStringsToTheCommand)
{
    const LexResult doc = shell_lex("sh <<EOF\nrm x\nEOF\nbash <<< 'ls'\nsh <<Q\n$(y)\nQ\nsh < s.sh\necho a | sh");
    ASSERT_EQ(doc.commands.size(), 7u);
    EXPECT_EQ(doc.commands[0].stdin_kind, StdinKind::Text);
    EXPECT_EQ(doc.commands[0].stdin_text, "rm x\n");
    EXPECT_EQ(doc.commands[1].stdin_text, "ls\n");
    EXPECT_EQ(doc.commands[2].stdin_kind, StdinKind::UnknownText);
    EXPECT_EQ(doc.commands[3].words[0].text(), "y"); // the body's substitution runs too
    EXPECT_EQ(doc.commands[4].stdin_kind, StdinKind::File);
    EXPECT_EQ(doc.commands[6].piped_from, std::optional<size_t>(5));
}

TEST(ShellLexer, UnreadableTextIsAFailure)
{
    for (std::string_view text : {"echo 'open", "echo \"open", "echo $(open", "echo `open", "echo (x)", "a )", "echo >",
                                  "echo ${open"})
        EXPECT_TRUE(shell_lex(text).failure) << text;
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "$(";
    EXPECT_TRUE(shell_lex(deep + "x").failure);
    // Nesting that does not open a new lexer is bounded too: no stack is exhausted.
    for (std::string_view open : {"${a:-", "$((", "\"${a:-"}) {
        std::string text = "echo ";
        for (int i = 0; i < 100'000; ++i)
            text += open;
        EXPECT_TRUE(shell_lex(text).failure) << open;
    }
}

} // namespace
} // namespace quarnel::agent
