// The pieces of the in-place restart that decide before the exec: the new process's arguments,
// the hand-off folder, the failure reports, and moving the journal into a worktree's folder.
#include "session/update/restart_in_place.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "state/fs/session_dir.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::session {
namespace {

namespace fs = std::filesystem;

TEST(RestartInPlace, ArgumentsOfTheNewProcess)
{
    Invocation plain;
    EXPECT_EQ(restart_arguments(plain, "", "", false), std::vector<std::string>{});
    EXPECT_EQ(restart_arguments(plain, "1700000000000", "m@openai", true),
              (std::vector<std::string>{"--resume", "1700000000000", "--model", "m@openai", "--inline"}));
    Invocation full;
    full.agent = "reviewer";
    full.replay = OsText("rec.json");
    full.url = "http://127.0.0.1:9/v1";
    full.no_session = true;
    EXPECT_EQ(restart_arguments(full, "s", "", false),
              (std::vector<std::string>{"--resume", "s", "--agent", "reviewer", "--replay", "rec.json", "--url",
                                        "http://127.0.0.1:9/v1", "--no-session"}));
}

TEST(RestartInPlace, TheHandoffFolder)
{
    using Vars = state::InjectedEnv::Vars;
    EXPECT_EQ(handoff_dir(state::InjectedEnv(Vars{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_DATA_HOME", "/d"}})),
              fs::path("/run/user/7/quarnel/handoff"));
    EXPECT_EQ(handoff_dir(state::InjectedEnv(Vars{{"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", "/d"}})),
              fs::path("/d/quarnel/handoff"))
        << "an empty runtime directory counts as unset";
    EXPECT_FALSE(handoff_dir(state::InjectedEnv(Vars{})));
}

std::string reported(const std::function<void(std::FILE*)>& report)
{
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    report(out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(RestartInPlace, FailureReports)
{
    EXPECT_EQ(reported([](std::FILE* f) { restart_failure_report(f, "the command was not found", std::nullopt); }),
              "quarnel: the restart did not start (the command was not found)\n");
    const std::string with_id = reported([](std::FILE* f) { restart_failure_report(f, "x", std::string("17")); });
    EXPECT_TRUE(with_id.starts_with("quarnel: the restart did not start (x)\nResume this session with:\n")) << with_id;
    EXPECT_NE(with_id.find("quarnel --resume 17\n"), std::string::npos) << with_id;

    EXPECT_EQ(reported([](std::FILE* f) {
                  move_failure_report(f, fs::path("/w/t"), std::string("17"), "`/j` is there already: nothing was moved");
              }),
              "quarnel: the session did not move into `/w/t` (`/j` is there already: nothing was moved)\n"
              "The worktree is there; this session stayed where it was.\n"
              "To finish the move by hand:\ncd /w/t && quarnel --resume 17\n");
    EXPECT_EQ(reported([](std::FILE* f) { move_failure_report(f, std::nullopt, std::nullopt, "ignored"); }),
              "quarnel: the restart did not start (the move has no directory)\n");
}

TEST(RestartInPlace, TheJournalMovesWithItsIndexIntoTheWorktreesFolder)
{
    test::TempDir data;
    test::TempDir worktree;
    const fs::path old_dir = data / "sessions" / "old";
    fs::create_directories(old_dir);
    const fs::path journal = old_dir / "1700.jsonl";
    std::ofstream(journal) << "{}\n";
    std::ofstream(journal.string() + ".idx") << "index";
    ASSERT_TRUE(journal_move_for(data.path(), journal, worktree.path()));
    const fs::path moved = state::session_dir_for_project(data.path(), worktree.path()) / "1700.jsonl";
    EXPECT_EQ(test::read_file(moved), "{}\n");
    EXPECT_EQ(test::read_file(moved.string() + ".idx"), "index");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(journal_move_for(data.path(), moved, worktree.path())) << "already in place: nothing moves";
}

TEST(RestartInPlace, AJournalMoveThatWouldOverwriteOrHasNoLogIsRefused)
{
    test::TempDir data;
    test::TempDir worktree;
    const fs::path journal = data / "1700.jsonl";
    std::ofstream(journal) << "mine";
    const fs::path folder = state::session_dir_for_project(data.path(), worktree.path());
    fs::create_directories(folder);
    std::ofstream(folder / "1700.jsonl") << "theirs";
    std::expected<void, std::string> refused = journal_move_for(data.path(), journal, worktree.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "`" + (folder / "1700.jsonl").string() + "` is there already: nothing was moved");
    EXPECT_EQ(test::read_file(journal), "mine");
    EXPECT_EQ(test::read_file(folder / "1700.jsonl"), "theirs");

    std::expected<void, std::string> missing = journal_move_for(data.path(), data / "gone.jsonl", worktree.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "`" + (data / "gone.jsonl").string() + "` is no session's log");
}

} // namespace
} // namespace quarnel::session
