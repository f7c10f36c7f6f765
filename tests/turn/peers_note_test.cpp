/*
 * Checks the warning that peers_note appends to a tool's result when other peers work in the same
 * repository. The peers come from PEER_REGISTRY, the tool name with its path or command decides
 * whether a warning is due, and the caller's `warned` set keeps a peer from being named twice. The
 * later tests take the text helpers alone: splitting a command into words, finding git commands
 * that change the tree or push, and cleaning text that goes into a note.
 */
#include "turn/peers_note.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::turn;

namespace {

// The registry is shared by the whole process, so the destructor empties it again. The `warned`
// set starts empty for each test.
struct PeersNoteFixture : ::testing::Test {
    std::set<std::string> warned;
    PeersNoteFixture()
    {
        // One peer sits at the repository root, one in a subdirectory and one elsewhere. The angle
        // brackets in "anna<b>" would break the note's tag and are gone in the expected "annab".
        PEER_REGISTRY.set([]() -> Result<std::vector<PeerPresence>> {
            return std::vector<PeerPresence>{
                {"p1", "anna<b>", "/repo", "main", "busy", "tests"},
                {"p2", "bob", "/repo/sub", std::nullopt, "idle", std::nullopt},
                {"p3", "far", "/elsewhere", std::nullopt, "idle", std::nullopt}};
        });
    }
    ~PeersNoteFixture() override { PEER_REGISTRY.set({}); }
};


TEST_F(PeersNoteFixture, EditsNameThePeersOnce)
{
    std::string text = "edited";
    peers_note(warned, "edit", "/repo/sub/a.cpp", std::nullopt, text);
    // The file lies below both /repo and /repo/sub, so both peers are named and the third is not.
    // Bob has neither branch nor role, and those parts are left out without a gap.
    EXPECT_EQ(text, "edited\n\n<note from=\"quarnel\">peer annab (/repo, branch main, busy, role: tests) also works in "
                    "this repository; coordinate with it via send_message before changing files it may be working on.\n"
                    "peer bob (/repo/sub, idle) also works in this repository; coordinate with it via send_message "
                    "before changing files it may be working on. Move your work to a git worktree of your own if you "
                    "can.</note>");
    std::string again = "edited";
    // Another tool and another file, but both peers are already in `warned`, so the text stays as
    // it was.
    peers_note(warned, "write", "/repo/sub/b.cpp", std::nullopt, again);
    EXPECT_EQ(again, "edited");
}

TEST_F(PeersNoteFixture, CommandsOnlyWhenGitChangesTheRepository)
{
    std::string listing = "x";
    // Neither the listing nor the read may add a peer to `warned`, or the commit below would stay
    // silent.
    peers_note(warned, "bash", "/repo", "ls -la", listing);
    EXPECT_EQ(listing, "x");
    std::string read = "x";
    peers_note(warned, "read", "/repo", std::nullopt, read);
    EXPECT_EQ(read, "x");
    std::string commit = "x";
    // The commit is found behind the cd and behind two git options that each take a value.
    peers_note(warned, "bash", "/repo", "cd sub && git -C . -c user.name=x commit -m y", commit);
    EXPECT_NE(commit.find("peer annab"), std::string::npos);
    EXPECT_EQ(commit.find("peer bob"), std::string::npos); // /repo is not inside /repo/sub
    // With no registry installed even p3's own directory brings no note, though p3 has not been
    // named yet.
    PEER_REGISTRY.set({});
    std::string none = "x";
    peers_note(warned, "edit", "/elsewhere/f", std::nullopt, none);
    EXPECT_EQ(none, "x");
}

TEST(PeersNoteText, CommandWordsSplitAtWhiteSpaceAndTheShellsSeparators)
{
    // Besides white space, here also the wide U+2003, the characters ; & | ( ) and the backtick
    // end a word. A run such as && gives no empty word, and quotes and backslashes stay in their
    // words.
    ShellWordCursor cursor{"  a;b&&c|(d)`e`\u2003f \"g h\" \\i"};
    std::vector<std::string> words;
    while (std::optional<std::string_view> word = shell_words_next(cursor))
        words.emplace_back(*word);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "\"g", "h\"", "\\i"}));
    ShellWordCursor empty{" ;; "};
    EXPECT_FALSE(shell_words_next(empty));
}

TEST(PeersNoteText, GitCommandsAndCleanTexts)
{
    // Each row follows the walk over the words: find git, plain or after a slash path, skip its
    // options, then judge the next word. "--git-dir .git" takes two words and "--no-pager" one. A
    // harmless subcommand does not end the search, so "git status && git commit -m x" still
    // counts.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"git push", true},
        {"/usr/bin/git --git-dir .git reset --hard", true},
        {"git status", false},
        {"git log", false},
        {"git status && git commit -m x", true},
        {"git --work-tree=w cherry-pick abc", true}, // the "=" form is skipped alone
        {"git --git-dir=.git commit", true},
        {"git -C sub checkout main", true},
        {"git -c core.x=1 push", true},
        {"git --no-pager am < patch", true},
        {"gitk push", false},
        {"git.exe pull", false},
        {"C:\\bin\\git pull", false},
        {"echo git commit", true}, // words only, no shell parsing
        {"gitcommit", false},
        {"echo git && git log", false},
        {"A=1 git stash", true},
        {"(git reset)", true},
        {"x;git\u00a0rebase", true},
        {"git log|git apply", true},
        {"git \"commit\"", false}, // a quote is part of its word
        {"git -C", false},
    };
    for (const auto& [command, changes] : cases)
        EXPECT_EQ(shell_command_changes_git_tree(command), changes) << command;
    // A push read by the same walk.
    const std::vector<std::pair<std::string, bool>> pushes = {
        {"git push", true},
        {"git -C sub push -u origin topic", true},
        {"git commit -m x && git push", true},
        {"git pull", false},
        {"git log --grep push", false},
        {"echo push", false},
        {"git.exe push", false},
    };
    for (const auto& [command, pushed] : pushes)
        EXPECT_EQ(shell_command_pushes(command), pushed) << command;
    const auto clean = [](std::string_view text) {
        std::string out = "=";
        note_text_append_clean(text, out);
        return out;
    };
    // Control characters, the angle brackets and the two-byte U+0085 are dropped. The literal is
    // split after \x7f because the following c would be read as another hex digit.
    EXPECT_EQ(clean("a\x01<b>\x7f" "c\xc2\x85" "d"), "=abcd");
    // Of 71 letters 64 are kept, and the "=" already in the output makes 65.
    EXPECT_EQ(clean(std::string(70, 'x') + "y").size(), 65u);
    // The second byte of the first letter is 0x91, a control value if bytes were judged singly;
    // the letter must survive whole.
    EXPECT_EQ(clean("ёжик"), "=ёжик");
}

} // namespace
