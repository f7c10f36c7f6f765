// `/memory` in the terminal UI, the whole program in tmux: a fact added from the input line shows
// in the window, Enter shows it whole, deleting asks first, and `quarnel memory list` over the
// same files agrees at each step; a press on a fact selects it; the audit and the memory switched
// off answer in the transcript; a dream pass is taken back from its journal.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void memory_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
}

void memory_start(TmuxQuarnel& q, const std::string& settings,
                  const std::string& provider_url = "http://127.0.0.1:9/v1/chat/completions")
{
    std::ofstream(q.config_dir() / "settings.toml") << settings;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider_url}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// `quarnel memory list` in the session's own places.
std::string memory_list(TmuxQuarnel& q)
{
    ProgramRun run;
    run.args = {"memory", "list"};
    run.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    run.cwd = q.work_dir().string();
    const ProgramOutput out = run_quarnel(run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

TEST(MemoryWindowProgram, AFactIsAddedShownAndDeletedAfterTheQuestion)
{
    TmuxQuarnel q;
    memory_start(q, "");
    memory_type(q, "/memory add build.cmd make test");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("build.cmd") != std::string::npos; }, 10s))
        << q.screen();
    memory_type(q, "/memory audit");
    ASSERT_TRUE(q.wait_screen("1 facts, nothing to look at")) << q.screen();

    memory_type(q, "/memory");
    ASSERT_TRUE(q.wait_screen("1 facts")) << q.screen();
    ASSERT_TRUE(q.wait_screen("build.cmd  make test")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("project \xc2\xb7 build.cmd \xc2\xb7 r")) << q.screen();
    q.send_keys({"Escape"});
    // Back on the list (the next key waits for it: Esc and a letter at once read as Alt+letter).
    ASSERT_TRUE(q.wait_screen("build.cmd  make test")) << q.screen();

    // The first d only asks; any other key keeps the fact.
    q.send_keys({"d"});
    ASSERT_TRUE(q.wait_screen("delete \xc2\xab" "build.cmd\xc2\xbb? y deletes it")) << q.screen();
    q.send_keys({"n"});
    ASSERT_TRUE(q.wait_screen("d delete")) << q.screen();
    EXPECT_NE(memory_list(q).find("build.cmd"), std::string::npos);
    q.send_keys({"d"});
    ASSERT_TRUE(q.wait_screen("y deletes it")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(q.wait_screen("0 facts")) << q.screen();
    EXPECT_EQ(memory_list(q).find("build.cmd"), std::string::npos);
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("0 facts") == std::string::npos; })) << q.screen();

    memory_type(q, "/memory add build.cmd");
    ASSERT_TRUE(q.wait_screen("`/memory rm KEY` \xc2\xb7 `/memory promote KEY`")) << q.screen();
}

// The schedules window opened from the side panel's schedule line takes the memory window's
// place: it is shown and takes the keys, and its Esc leaves the prompt, not the memory window.
TEST(MemoryWindowProgram, TheSchedulesWindowClosesTheMemoryWindow)
{
    TmuxQuarnel q;
    memory_start(q, "");
    memory_type(q, "/remind in 1h stretch the legs");
    ASSERT_TRUE(q.wait_screen("a reminder costs no tokens")) << q.screen();
    memory_type(q, "/memory");
    ASSERT_TRUE(q.wait_screen("0 facts")) << q.screen();
    ASSERT_TRUE(press_on(q, "remind stretch the le")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Space pause/resume")) << q.screen();
    EXPECT_EQ(q.screen().find("0 facts"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Space pause/resume") == std::string::npos; }))
        << q.screen();
    EXPECT_EQ(q.screen().find("0 facts"), std::string::npos) << q.screen();
    q.send_keys({"-l", "typed"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba typed")) << "the prompt has the keys: " << q.screen();
}

// A press on a fact's row selects it: the deletion then asks about that fact.
TEST(MemoryWindowProgram, APressOnAFactSelectsIt)
{
    TmuxQuarnel q;
    memory_start(q, "");
    memory_type(q, "/memory add alpha.key first fact");
    memory_type(q, "/memory add omega.key second fact");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("omega.key") != std::string::npos; }, 10s))
        << q.screen();
    memory_type(q, "/memory");
    ASSERT_TRUE(q.wait_screen("2 facts")) << q.screen();
    for (const char* key : {"omega.key", "alpha.key"}) {
        ASSERT_TRUE(q.wait_screen(std::string(key) + "  ")) << q.screen();
        ASSERT_TRUE(press_on(q, std::string(key) + "  ")) << q.screen();
        // The press is taken before the key that follows it.
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            for (const std::string& line : q.screen_lines())
                if (line.find(key) != std::string::npos && line.find("\xe2\x80\xba") != std::string::npos)
                    return true;
            return false;
        })) << q.screen();
        q.send_keys({"d"});
        ASSERT_TRUE(q.wait_screen("delete \xc2\xab" + std::string(key) + "\xc2\xbb? y deletes it")) << q.screen();
        q.send_keys({"n"});
        ASSERT_TRUE(q.wait_screen("d delete")) << q.screen();
    }
    q.send_keys({"Escape"});
}

// `/memory promote KEY` moves a project fact to the global memory; `/memory harvest` and a bare
// `/memory dream` each start a turn whose message is the pass's prompt; a word the command does
// not know answers with the whole usage line.
TEST(MemoryWindowProgram, PromoteMovesAFactAndHarvestAndDreamStartTheirTurns)
{
    TmuxTestProvider provider(R"([{"text": "harvest looked"}, {"text": "dream looked"}])");
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n", provider.url());
    memory_type(q, "/memory add build.cmd make test");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("build.cmd") != std::string::npos; }, 10s))
        << q.screen();
    // Words are compared exactly: a capital letter is a word the command does not know.
    memory_type(q, "/memory Add x y");
    ASSERT_TRUE(q.wait_screen("the window: type to filter, ^N new, ^E edit, Del delete")) << q.screen();
    EXPECT_TRUE(q.wait_screen("`/memory harvest` \xc2\xb7 `/memory dream`")) << q.screen();
    EXPECT_TRUE(q.wait_screen("`/memory dream stop|undo [N]|log [N]`")) << q.screen();
    memory_type(q, "/memory promote build.cmd");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("global") != std::string::npos; }, 10s))
        << memory_list(q) << q.screen();
    memory_type(q, "/memory promote build.cmd");
    ASSERT_TRUE(q.wait_screen("is already in global memory")) << q.screen();

    memory_type(q, "/memory harvest now");
    ASSERT_TRUE(q.wait_screen("`/memory harvest`")) << q.screen();
    memory_type(q, "/memory harvest");
    ASSERT_TRUE(q.wait_screen("harvest looked", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("[quarnel memory harvest]"), std::string::npos) << provider.log();
    memory_type(q, "/memory dream");
    ASSERT_TRUE(q.wait_screen("dream looked", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("[quarnel memory dream]"), std::string::npos) << provider.log();
}

TEST(MemoryWindowProgram, WithTheMemoryOffTheCommandSaysHowToTurnItOn)
{
    TmuxQuarnel q;
    memory_start(q, "memory = \"off\"\n");
    memory_type(q, "/memory add build.cmd make test");
    ASSERT_TRUE(q.wait_screen("the memory is off: `memory = \"on\"` in settings.toml")) << q.screen();
}

// `/memory dream undo|log [N]` name a pass the dream folder does not hold by its number; `log`
// shows the report of the pass N back from the newest; a count outside 1 to 14 is the usage.
TEST(MemoryWindowProgram, TheDreamControlTellsAPassThatDoesNotExistAndShowsAReport)
{
    TmuxQuarnel q;
    memory_start(q, "");
    memory_type(q, "/memory dream log");
    ASSERT_TRUE(q.wait_screen("auto-dream: no pass #1")) << q.screen();
    memory_type(q, "/memory dream undo +3");
    ASSERT_TRUE(q.wait_screen("auto-dream: no pass #3")) << q.screen();
    memory_type(q, "/memory dream stop");
    ASSERT_TRUE(q.wait_screen("no auto-dream pass is running")) << q.screen();
    memory_type(q, "/memory dream log 15");
    ASSERT_TRUE(q.wait_screen("`/memory rm KEY` \xc2\xb7 `/memory promote KEY`")) << q.screen();

    // The project's memory file, found by the fact it holds; the dream folder is beside it.
    memory_type(q, "/memory add build.cmd make test");
    std::filesystem::path store;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            // The session writes files meanwhile: a walk that trips over one is tried again.
            std::error_code failed;
            for (std::filesystem::recursive_directory_iterator it(q.dir(), failed), end; !failed && it != end;
                 it.increment(failed))
                if (it->path().filename() == "memory" && it->is_regular_file(failed) &&
                    read_file(it->path()).find("build.cmd") != std::string::npos)
                    store = it->path();
            return !store.empty();
        },
        10s));
    const std::filesystem::path dream = store.parent_path() / "dream";
    std::filesystem::create_directories(dream);
    std::ofstream(dream / "state") << "ok=1 tried=1 last=2\n";
    std::ofstream(dream / "1.md") << "Merged build.cmd twice over.\n";
    memory_type(q, "/memory dream log 2");
    ASSERT_TRUE(q.wait_screen("Merged build.cmd twice over.")) << q.screen();
    memory_type(q, "/memory dream log");
    ASSERT_TRUE(q.wait_screen("no report ")) << q.screen();
    memory_type(q, "/memory dream undo 2");
    ASSERT_TRUE(q.wait_screen("no auto-dream journal")) << q.screen();
    ASSERT_TRUE(q.wait_screen("dream/1.jsonl:")) << q.screen();
    // Each notice names its file once (the reader's error named it a second time).
    std::string flat = q.screen();
    std::erase_if(flat, [](char c) { return c == '\n' || c == ' '; });
    const auto times = [&](const std::string& what) {
        size_t count = 0;
        for (size_t at = flat.find(what); at != std::string::npos; at = flat.find(what, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(times("/dream/2.md"), 1u) << q.screen();
    EXPECT_EQ(times("/dream/1.jsonl"), 1u) << q.screen();
}

// The revision of the key's last line in a memory file.
uint32_t last_revision(const std::filesystem::path& store, const std::string& key)
{
    const std::string text = read_file(store);
    const size_t line = text.rfind("{\"k\":\"" + key + "\",\"r\":");
    if (line == std::string::npos)
        return 0;
    return uint32_t(std::stoul(text.substr(line + key.size() + 12)));
}

// `/memory dream undo` takes a pass back from its journal: the fact the pass made goes, the fact
// it changed gets its text back, and `quarnel memory list` over the same files agrees.
TEST(MemoryWindowProgram, TheDreamUndoPutsBackWhatThePassChanged)
{
    TmuxQuarnel q;
    memory_start(q, "");
    memory_type(q, "/memory add build.cmd make check");
    memory_type(q, "/memory add lint.cmd make lint");
    std::filesystem::path store;
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            std::error_code failed;
            for (std::filesystem::recursive_directory_iterator it(q.dir(), failed), end; !failed && it != end;
                 it.increment(failed))
                if (it->path().filename() == "memory" && it->is_regular_file(failed) &&
                    read_file(it->path()).find("lint.cmd") != std::string::npos)
                    store = it->path();
            return !store.empty();
        },
        10s));
    // The pass in slot 1 made lint.cmd and changed build.cmd from "make test".
    const uint32_t build = last_revision(store, "build.cmd");
    const uint32_t lint = last_revision(store, "lint.cmd");
    ASSERT_GT(build, 0u);
    ASSERT_GT(lint, 0u);
    const std::filesystem::path dream = store.parent_path() / "dream";
    std::filesystem::create_directories(dream);
    std::ofstream(dream / "state") << "ok=1 tried=1 last=1\n";
    std::ofstream(dream / "1.jsonl") << "{\"key\":\"build.cmd\",\"before\":{\"k\":\"build.cmd\",\"r\":"
                                     << build - 1 << ",\"t\":\"make test\",\"s\":\"person\",\"at\":1},\"after_rev\":"
                                     << build << "}\n"
                                     << "{\"key\":\"lint.cmd\",\"before\":null,\"after_rev\":" << lint << "}\n";
    memory_type(q, "/memory dream undo");
    ASSERT_TRUE(q.wait_screen("dream #1 undone: 2 restored, 0 skipped (changed since)")) << q.screen();
    const std::string listed = memory_list(q);
    EXPECT_NE(listed.find("make test"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("lint.cmd"), std::string::npos) << listed;

    // Everything has moved on since: a second undo skips both facts.
    memory_type(q, "/memory dream undo 1");
    ASSERT_TRUE(q.wait_screen("dream #1 undone: 0 restored, 2 skipped (changed since)")) << q.screen();
}

} // namespace
} // namespace quarnel::test
