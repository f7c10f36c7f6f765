// The resume look-up's texts: each template translated first and filled after, in English and
// Russian; the several-directories lines read back by a real shell as the directory and the id.
#include "agent/sessions/resume_messages.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(ResumeMessages, EachTemplateIsTranslatedThenFilled)
{
    // The source of the branch name is passed in already translated: the Russian rows give it in
    // the grammatical case the sentence needs. The last row shows that filled values are not
    // searched again; otherwise "/w/{branch}" with branch "b" would turn into "/w/b".
    const struct {
        bool translate;
        std::string text;
        std::string expected;
    } cases[] = {
        {false, session_resume_error(false, "abc"), "there is no session `abc` for this directory"},
        {true, session_resume_error(true, "abc"), "для этого каталога нет сессии `abc`"},
        {false, resume_dir_gone_message(false, "17", "/w/gone"),
         "session `17` was started in `/w/gone`, which no longer exists\n"
         "recreate its worktree at `/w/gone`, or run `quarnel --resume 17` from the repository root"},
        {true, resume_dir_gone_message(true, "17", "/w/gone"),
         "сессия `17` начата в `/w/gone`, а этого каталога больше нет\n"
         "восстановите рабочее дерево в `/w/gone` или запустите `quarnel --resume 17` из корня репозитория"},
        {false, resume_branch_gone_notice(false, "/repo", "docs", "the directory's name"),
         "resume: branch `docs` (from the directory's name) is gone; opened in the repository root `/repo`"},
        {true, resume_branch_gone_notice(true, "/repo", "docs", "имени каталога"),
         "resume: ветки `docs` (из имени каталога) больше нет; открыт корень репозитория `/repo`"},
        {false, resume_worktree_recreated_notice(false, "/w/t", "pr/fix", "git's record of the worktree"),
         "resume: recreated the worktree `/w/t` on `pr/fix` (branch from git's record of the worktree)"},
        {true, resume_worktree_recreated_notice(true, "/w/t", "pr/fix", "записи git о рабочем дереве"),
         "resume: рабочее дерево `/w/t` восстановлено на `pr/fix` (ветка взята из записи git о рабочем дереве)"},
        // A value that looks like a placeholder stays as it is.
        {false, resume_worktree_recreated_notice(false, "/w/{branch}", "b", "s"),
         "resume: recreated the worktree `/w/{branch}` on `b` (branch from s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected) << c.translate;
}

TEST(ResumeMessages, SeveralDirectoriesGiveOnePastableLineEach)
{
    // The second path holds a quote and a command substitution, the third a byte that is not valid
    // UTF-8, and the id a semicolon that would end the command if left unquoted.
    const std::vector<fs::path> dirs = {"/w/plain", "/w/it's $(touch x)", "/bad\xff/x"};
    const std::string id = "17;rm";
    const std::string text = resume_ambiguous_message(true, id, dirs);
    // Inside single quotes a quote is written by closing them, adding an escaped one and opening
    // them again. The invalid byte appears as U+FFFD, so the third line names the directory as
    // displayed, not its real bytes. The last line has no newline.
    EXPECT_EQ(text, "сессия `17;rm` найдена в журналах нескольких каталогов:\n"
                    "cd '/w/plain' && quarnel --resume '17;rm'\n"
                    "cd '/w/it'\\''s $(touch x)' && quarnel --resume '17;rm'\n"
                    "cd '/bad\xEF\xBF\xBD/x' && quarnel --resume '17;rm'");
    // Each command line, with `cd` and `quarnel` standing in as printers, gives back its words.
    std::vector<std::string> lines;
    // Starts at the newline that ends the heading, so only command lines are collected. On the
    // last one find gives npos, which takes the rest of the text and then ends the loop.
    for (size_t at = text.find('\n'); at != std::string::npos;) {
        const size_t end = text.find('\n', at + 1);
        lines.push_back(text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at = end;
    }
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Shell functions take precedence over the built-in cd, and printf succeeds, so && goes on
        // to the second command. Broken quoting would change the printed words.
        const std::string script = "cd() { printf '%s|' \"$1\"; }; quarnel() { printf '%s|%s' \"$1\" \"$2\"; }; " + lines[i];
        // timeout ends a shell that does not finish within 30 seconds, for example one left
        // waiting by a damaged line.
        const test::ProgramOutput out = test::run_program("/usr/bin/timeout", {.args = {"30", "/bin/sh", "-c", script}});
        EXPECT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.out, path_display_text(dirs[i]) + "|--resume|" + id) << lines[i];
    }
}

TEST(PathDisplayText, ExtendedLengthPrefixesAreRemoved)
{
    // The UNC form needs its own rule: its prefix is replaced by two backslashes, since merely
    // dropping "\\?\" would leave "UNC\server\share". Paths without a prefix pass through, apart
    // from invalid bytes, which are replaced.
    const struct {
        std::string path;
        std::string shown;
    } cases[] = {
        {"\\\\?\\UNC\\server\\share", "\\\\server\\share"},
        {"\\\\?\\C:\\work", "C:\\work"},
        {"/home/me/work", "/home/me/work"},
        {"/bad\xff/x", "/bad\xEF\xBF\xBD/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_display_text(fs::path(c.path)), c.shown) << c.path;
}

} // namespace
} // namespace quarnel::agent
