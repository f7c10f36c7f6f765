/*
 * Runs write_place_note on bash tool calls against a session rooted in a temporary directory, and
 * compares the advice it returns for each shell line. The fixture writes a .gitignore naming
 * `target/` before each test, and the expected advice is built around that directory. A test may
 * replace the .gitignore first, because the note is worked out when asked for.
 */
#include "agent/permissions/write_note.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class WritePlaceNote : public ::testing::Test {
protected:
    WritePlaceNote()
    {
        // The project sits one level below the temporary root, so `../x` leaves the project yet
        // still names a path inside the temporary directory.
        session.working_dir = tmp.path() / "proj";
        fs::create_directories(session.working_dir);
        session.temp_dir = tmp.path() / "scratch";
        session.shell_kind = PermitShellKind::Posix;
        gitignore("# build\ntarget/\n");
    }
    void gitignore(std::string_view text) { std::ofstream(session.working_dir / ".gitignore") << text; }
    std::optional<std::string> note(std::string_view command)
    {
        // The command is pasted into the JSON unescaped, so a test's command must hold no double
        // quote or backslash.
        m_arguments = R"({"command": ")" + std::string(command) + R"("})";
        return write_place_note(session, ToolCall{"id", "bash", m_arguments});
    }

    quarnel::test::TempDir tmp;
    PermitSession session;

private:
    std::string m_arguments;
};

constexpr std::string_view SHORT_NOTE =
    "A draft belongs in the project's own hidden directory (`target/`): a write there is inside the work and needs no "
    "permission.";

TEST_F(WritePlaceNote, WritesOutsideTheWorkGetANote)
{
    EXPECT_EQ(note("echo hi > /dev/null 2>&1"), std::nullopt);
    EXPECT_EQ(note("echo hi > out.txt"), std::nullopt);
    EXPECT_EQ(note("echo hi > " + (tmp.path() / "scratch" / "x").string()), std::nullopt);
    const auto outside = note("echo hi > ../x");
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, std::string(SHORT_NOTE) +
                            " To allow this exact write outside it, the rule `bash(echo hi > ../x)` in your own "
                            "~/.config/quarnel/permissions.toml, in this project's section.");
    EXPECT_TRUE(note("ls | tee -a ../log"));
    EXPECT_TRUE(note("echo hi > $OUT"));
    // A `*` in a rule is a wildcard, so this command cannot be offered as an exact rule and the
    // note ends after its first part.
    EXPECT_EQ(note("cat *.md > ../all.md"), std::string(SHORT_NOTE));
}

TEST_F(WritePlaceNote, NoNoteWithoutAPlainDirectoryInGitignore)
{
    gitignore("*.log\n!keep/\n");
    EXPECT_EQ(note("echo hi > ../x"), std::nullopt);
}

TEST_F(WritePlaceNote, OnlyCommandsGetNotes)
{
    EXPECT_EQ(write_place_note(session, ToolCall{"id", "write", R"({"path": "../x"})"}), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
