// `/memory` in the terminal UI, the whole program in tmux: the window's filter, views and sheet,
// a fact written, edited, pinned, moved and deleted through its keys and form while `quarnel
// memory list` over the same files agrees at each step; a press on a fact selects it; the audit
// and the memory switched off answer in the transcript; a dream pass is taken back from its journal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/memory_cli.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void memory_start(TmuxQuarnel& q, const std::string& settings,
                  const std::string& provider_url = "http://127.0.0.1:9/v1/chat/completions", uint16_t cols = 120)
{
    std::ofstream(q.config_dir() / "settings.toml") << settings;
    TmuxStart start;
    start.cols = cols;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider_url}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// The memory on, in a Russian UI 30 rows high.
void memory_start_russian(TmuxQuarnel& q, uint16_t cols)
{
    std::ofstream(q.config_dir() / "settings.toml") << "memory_global = \"on\"\n";
    TmuxStart start;
    start.cols = cols;
    start.rows = 30;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"},
                 {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// Ctrl+M as a terminal speaking the kitty keyboard protocol sends it (a plain terminal sends
// Enter's byte for it).
constexpr std::string_view CTRL_M = "\x1b[109;5u";

// Wide enough for the window's whole key line beside the side panel.
constexpr uint16_t WIDE = 160;

constexpr std::string_view FOOTER =
    "Tab filter \xc2\xb7 Enter whole \xc2\xb7 ^N new \xc2\xb7 ^E edit \xc2\xb7 ^M move \xc2\xb7 ^P pin \xc2\xb7 Del del "
    "\xc2\xb7 F1 \xc2\xb7 Esc";

// Facts of both scopes in the window: typing filters (the header counts what shows), Esc clears
// the filter and then closes, Tab steps through the views, and Enter reads a fact whole in a
// sheet with its earlier revisions.
TEST(MemoryWindowProgram, TheFilterAndTheViewsChooseTheFactsAndEnterReadsOneWhole)
{
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n", "http://127.0.0.1:9/v1/chat/completions", WIDE);
    type_and_enter(q, "/memory add build.musl use the musl target");
    type_and_enter(q, "/memory add lint.cmd make lint");
    type_and_enter(q, "/memory add --global editor.tabs four spaces");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("editor.tabs") != std::string::npos; }, 10s))
        << q.screen();
    ASSERT_EQ(memory_cli(q, {"edit", "lint.cmd", "make lint all"}).exit_code, 0);
    type_and_enter(q, "/memory audit");
    ASSERT_TRUE(q.wait_screen("3 facts, nothing to look at")) << q.screen();
    type_and_enter(q, "/memory add build.cmd");
    ASSERT_TRUE(q.wait_screen("`/memory promote KEY` \xc2\xb7 `/memory audit")) << q.screen();

    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("3 facts")) << q.screen();
    EXPECT_TRUE(q.wait_screen(std::string(FOOTER))) << q.screen();
    EXPECT_TRUE(q.wait_screen("~editor.tabs  four spaces")) << q.screen();
    // The fact under the cursor tells its scope, revision, age and source below the list.
    EXPECT_TRUE(q.wait_screen(" ago \xc2\xb7 source person")) << q.screen();

    q.send_keys({"-l", "MUSL"});
    ASSERT_TRUE(q.wait_screen("/musl \xc2\xb7 1 of 3 facts")) << q.screen();
    EXPECT_TRUE(q.wait_screen("build.musl  use the musl target")) << q.screen();
    EXPECT_EQ(q.screen().find("lint.cmd  make"), std::string::npos) << q.screen();
    q.send_keys({"-l", "zz"});
    ASSERT_TRUE(q.wait_screen("no fact matches the filter \xc2\xb7 Tab, Backspace or Esc clears it")) << q.screen();
    q.send_keys({"BSpace", "BSpace"});
    ASSERT_TRUE(q.wait_screen("/musl \xc2\xb7 1 of 3 facts")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("/musl") == std::string::npos; })) << q.screen();
    EXPECT_TRUE(q.wait_screen("3 facts")) << "Esc on a filter keeps the window: " << q.screen();

    for (const char* header : {"[pinned] \xc2\xb7 0 of 3 facts", "[stale] \xc2\xb7 0 of 3 facts",
                               "[project] \xc2\xb7 2 of 3 facts", "[global] \xc2\xb7 1 of 3 facts"}) {
        q.send_keys({"Tab"});
        ASSERT_TRUE(q.wait_screen(header)) << q.screen();
    }
    EXPECT_TRUE(q.wait_screen("~editor.tabs")) << q.screen();
    EXPECT_EQ(q.screen().find("lint.cmd  make"), std::string::npos) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(q.wait_screen("[project] \xc2\xb7 2 of 3 facts")) << q.screen();
    q.send_keys({"Tab", "Tab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("[global]") == std::string::npos; })) << q.screen();

    // Enter on lint.cmd: the sheet holds its text, its detail, when it was written and the
    // revision before the edit; the window is gone beneath it.
    q.send_keys({"-l", "lint"});
    ASSERT_TRUE(q.wait_screen("/lint \xc2\xb7 1 of 3 facts")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 lint.cmd")) << q.screen();
    EXPECT_TRUE(q.wait_screen("make lint all")) << q.screen();
    EXPECT_TRUE(q.wait_screen("project \xc2\xb7 rev 2 \xc2\xb7 ")) << q.screen();
    EXPECT_TRUE(q.wait_screen("; Ctrl+E edits, Ctrl+M moves scope in /memory")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Earlier revisions:")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" \xc2\xb7 source person: make lint")) << q.screen();
    EXPECT_EQ(q.screen().find(std::string(FOOTER)), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Earlier revisions:") == std::string::npos; }))
        << q.screen();

    // A fact with one revision has no such heading; a second Esc on an empty filter closes.
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("3 facts")) << q.screen();
    q.send_keys({"-l", "tabs"});
    ASSERT_TRUE(q.wait_screen("/tabs \xc2\xb7 1 of 3 facts")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 editor.tabs")) << q.screen();
    EXPECT_EQ(q.screen().find("Earlier revisions:"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("3 facts")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("3 facts \xe2\x95\xae") == std::string::npos; }))
        << q.screen();
}

// The whole life of a fact in the window: Ctrl+N writes it through the form, Ctrl+E edits it
// (and a change made meanwhile is told, then written over on a second Enter), Ctrl+P pins it,
// Ctrl+M moves it to the global memory, and Del deletes it after its question; `quarnel memory`
// over the same files agrees at each step.
TEST(MemoryWindowProgram, AFactIsWrittenEditedPinnedMovedAndDeletedInTheWindow)
{
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n", "http://127.0.0.1:9/v1/chat/completions", WIDE);
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("nothing remembered yet: Ctrl+N writes a fact, and the model keeps its own")) << q.screen();
    // F1 shows the keys over the window, which is there again when the sheet closes.
    q.send_keys({"F1"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing remembered yet") == std::string::npos; }))
        << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();
    // Insert opens the form too; Space on the scope row flips it; Esc drops the form.
    q.send_keys({"IC"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 a new fact")) << q.screen();
    q.send_keys({"BTab", "Space"});
    ASSERT_TRUE(q.wait_screen("global \xc2\xb7 every project's (Space: project)")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();

    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 a new fact")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a key is area.topic (build.musl); the text one assertion; secrets are never kept"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("Tab \xe2\x86\x91\xe2\x86\x93 field \xc2\xb7 Space \xe2\x86\x90\xe2\x86\x92 scope \xc2\xb7 "
                              "Enter save \xc2\xb7 Esc back"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("project \xc2\xb7 this directory's (Space: global)")) << q.screen();
    q.send_keys({"-l", "build.cmd"});
    q.send_keys({"Tab"});
    q.send_keys({"-l", "make test"});
    ASSERT_TRUE(q.wait_screen("make test")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("build.cmd  make test")) << q.screen();
    ASSERT_TRUE(q.wait_screen("1 fact")) << q.screen();
    EXPECT_NE(memory_list(q).find("build.cmd  [project \xc2\xb7 rev 1"), std::string::npos) << memory_list(q);

    // A new fact under a key that holds one already is refused in the form; Enter again writes it.
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 a new fact")) << q.screen();
    q.send_keys({"-l", "build.cmd"});
    q.send_keys({"Tab"});
    q.send_keys({"-l", "make all"});
    ASSERT_TRUE(q.wait_screen("make all")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("holds a fact already")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Enter saves yours over it, Esc keeps it")) << q.screen();
    EXPECT_NE(memory_list(q).find("make test"), std::string::npos) << memory_list(q);
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("build.cmd  make all")) << q.screen();
    EXPECT_NE(memory_list(q).find("make all"), std::string::npos) << memory_list(q);

    // Ctrl+E opens the form on the text; another writer changes the fact before the save.
    q.send_keys({"C-e"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 edit build.cmd (revision 2)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("a new key renames the fact; the scope moves it to the other store")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "make check"});
    ASSERT_TRUE(q.wait_screen("make check")) << q.screen();
    ASSERT_EQ(memory_cli(q, {"edit", "build.cmd", "make from elsewhere"}).exit_code, 0);
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("was changed meanwhile")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Enter saves yours over it, Esc keeps it")) << q.screen();
    EXPECT_NE(memory_list(q).find("make from elsewhere"), std::string::npos) << memory_list(q);
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("build.cmd  make check")) << q.screen();
    EXPECT_NE(memory_list(q).find("make check"), std::string::npos) << memory_list(q);

    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("build.cmd [pin]  make check")) << q.screen();
    EXPECT_NE(memory_list(q).find("build.cmd  [project \xc2\xb7 pinned"), std::string::npos) << memory_list(q);
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("[pinned] \xc2\xb7 1 of 1 fact")) << q.screen();
    q.send_keys({"BTab"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("[pinned]") == std::string::npos; })) << q.screen();

    send_bytes(q, CTRL_M);
    ASSERT_TRUE(q.wait_screen("~build.cmd [pin]  make check")) << q.screen();
    EXPECT_NE(memory_list(q).find("build.cmd  [global \xc2\xb7 pinned"), std::string::npos) << memory_list(q);
    EXPECT_EQ(memory_list(q).find("[project"), std::string::npos) << memory_list(q);
    // xterm's modifyOtherKeys form of Ctrl+M moves it back.
    send_bytes(q, "\x1b[27;5;109~");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("build.cmd  [project") != std::string::npos; }))
        << memory_list(q);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba build.cmd [pin]  make check")) << q.screen();

    // Del asks; any other key keeps the fact, y deletes it.
    q.send_keys({"DC"});
    ASSERT_TRUE(q.wait_screen("delete \xc2\xab" "build.cmd\xc2\xbb?")) << q.screen();
    q.send_keys({"n"});
    ASSERT_TRUE(q.wait_screen(std::string(FOOTER))) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("delete \xc2\xab") == std::string::npos; }))
        << q.screen();
    EXPECT_NE(memory_list(q).find("build.cmd"), std::string::npos);
    EXPECT_EQ(q.screen().find("/n"), std::string::npos) << "the answer is not typed into the filter: " << q.screen();
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("delete \xc2\xab" "build.cmd\xc2\xbb?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();
    EXPECT_EQ(memory_list(q).find("build.cmd"), std::string::npos) << memory_list(q);
}

// A fact written in the form with a source file of the project: when the file changes the row
// says stale and its detail "changed since"; when it is gone, "[gone]" and "source gone"; the
// stale view holds it, and the global fact never.
TEST(MemoryWindowProgram, AFactsSourceFileChangedOrGoneIsToldOnItsRow)
{
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n", "http://127.0.0.1:9/v1/chat/completions", WIDE);
    std::ofstream(q.work_dir() / "notes.txt") << "the build uses ninja\n";
    type_and_enter(q, "/memory add --global editor.tabs four spaces");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("editor.tabs") != std::string::npos; }, 10s));
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("1 fact")) << q.screen();
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("memory \xc2\xb7 a new fact")) << q.screen();
    q.send_keys({"-l", "build.tool"});
    q.send_keys({"Tab"});
    q.send_keys({"-l", "the build uses ninja"});
    q.send_keys({"Tab", "C-u"});
    q.send_keys({"-l", "notes.txt"});
    ASSERT_TRUE(q.wait_screen("source  notes.txt")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba build.tool  the build uses ninja")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" ago \xc2\xb7 source notes.txt")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("2 facts \xe2\x95\xae") == std::string::npos; }))
        << q.screen();

    std::ofstream(q.work_dir() / "notes.txt") << "the build uses make, and much more besides\n";
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("build.tool [stale]  the build uses ninja")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source notes.txt \xc2\xb7 changed since")) << q.screen();
    q.send_keys({"Tab", "Tab"});
    ASSERT_TRUE(q.wait_screen("[stale] \xc2\xb7 1 of 2 facts")) << q.screen();
    EXPECT_EQ(q.screen().find("~editor.tabs"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("of 2 facts") == std::string::npos; })) << q.screen();

    std::filesystem::remove(q.work_dir() / "notes.txt");
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("build.tool [gone]  the build uses ninja")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source notes.txt \xc2\xb7 source gone")) << q.screen();
}

// The schedules window opened from the side panel's schedule line takes the memory window's
// place: it is shown and takes the keys, and its Esc leaves the prompt, not the memory window.
TEST(MemoryWindowProgram, TheSchedulesWindowClosesTheMemoryWindow)
{
    TmuxQuarnel q;
    memory_start(q, "");
    type_and_enter(q, "/remind in 1h stretch the legs");
    ASSERT_TRUE(q.wait_screen("a reminder costs no tokens")) << q.screen();
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();
    // The side panel cuts the line to its width, shorter when the next run falls on another day.
    ASSERT_TRUE(press_on(q, "s-1 stretch")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Space pause/resume")) << q.screen();
    EXPECT_EQ(q.screen().find("nothing remembered yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("Space pause/resume") == std::string::npos; }))
        << q.screen();
    EXPECT_EQ(q.screen().find("nothing remembered yet"), std::string::npos) << q.screen();
    q.send_keys({"-l", "typed"});
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba typed")) << "the prompt has the keys: " << q.screen();
}

// A press on a fact's row selects it: the deletion then asks about that fact.
TEST(MemoryWindowProgram, APressOnAFactSelectsIt)
{
    TmuxQuarnel q;
    memory_start(q, "");
    type_and_enter(q, "/memory add alpha.key first fact");
    type_and_enter(q, "/memory add omega.key second fact");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("omega.key") != std::string::npos; }, 10s))
        << q.screen();
    type_and_enter(q, "/memory");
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
        q.send_keys({"DC"});
        ASSERT_TRUE(q.wait_screen("delete \xc2\xab" + std::string(key) + "\xc2\xbb?")) << q.screen();
        q.send_keys({"n"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("delete \xc2\xab") == std::string::npos; }))
            << q.screen();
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
    memory_start(q, "memory_global = \"on\"\n", provider.url(), 360);
    type_and_enter(q, "/memory add build.cmd make test");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("build.cmd") != std::string::npos; }, 10s))
        << q.screen();
    // Words are compared exactly: a capital letter is a word the command does not know.
    type_and_enter(q, "/memory Add x y");
    ASSERT_TRUE(q.wait_screen("the window: type to filter, ^N new, ^E edit, Del delete")) << q.screen();
    // On a screen wide enough to hold it on one line, the whole usage text.
    EXPECT_TRUE(q.wait_screen(
        "`/memory` \xe2\x80\x94 the window: type to filter, ^N new, ^E edit, Del delete \xc2\xb7 `/memory add "
        "[--global] KEY TEXT` \xc2\xb7 `/memory rm KEY` \xc2\xb7 `/memory promote KEY` \xc2\xb7 `/memory audit "
        "[--prune] [--stale-source] [--older-than Nd]` \xc2\xb7 `/memory harvest` \xc2\xb7 `/memory dream` \xc2\xb7 "
        "`/memory dream stop|undo [N]|log [N]`"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("`/memory harvest` \xc2\xb7 `/memory dream`")) << q.screen();
    EXPECT_TRUE(q.wait_screen("`/memory dream stop|undo [N]|log [N]`")) << q.screen();
    type_and_enter(q, "/memory promote build.cmd");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("global") != std::string::npos; }, 10s))
        << memory_list(q) << q.screen();
    type_and_enter(q, "/memory promote build.cmd");
    ASSERT_TRUE(q.wait_screen("is already in global memory")) << q.screen();

    type_and_enter(q, "/memory harvest now");
    ASSERT_TRUE(q.wait_screen("`/memory harvest`")) << q.screen();
    type_and_enter(q, "/memory harvest");
    ASSERT_TRUE(q.wait_screen("harvest looked", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("[quarnel memory harvest]"), std::string::npos) << provider.log();
    // The dream waits for the harvest's turn to end: typed once its usage line is drawn.
    ASSERT_TRUE(q.wait_screen("\xE2\x94\x97 test-model \xC2\xB7 input", 20s)) << q.screen();
    type_and_enter(q, "/memory dream");
    ASSERT_TRUE(q.wait_screen("dream looked", 20s)) << q.screen();
    EXPECT_NE(provider.log().find("[quarnel memory dream]"), std::string::npos) << provider.log();
}

// On a screen too low for the list the window is one line that asks for room, and the keys still
// reach it: Esc closes it. Made taller, the screen shows the box, and shrunk again the line.
TEST(MemoryWindowProgram, AScreenTooSmallForTheWindowAsksForRoomAndEscStillCloses)
{
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "memory_global = \"on\"\n";
    TmuxStart start;
    start.cols = 100;
    start.rows = 6;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("memory: make the window larger; Esc closes")) << q.screen();
    EXPECT_EQ(q.screen().find(std::string(FOOTER)), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("make the window larger") == std::string::npos; }))
        << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "100", "-y", "30"});
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("nothing remembered yet: Ctrl+N writes a fact, and the model keeps its own")) << q.screen();
    EXPECT_TRUE(q.wait_screen(std::string(FOOTER))) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "100", "-y", "6"});
    ASSERT_TRUE(q.wait_screen("memory: make the window larger; Esc closes")) << q.screen();
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("make the window larger") == std::string::npos; }))
        << q.screen();
}

// In a Russian UI the window's title and its request for room are Russian.
TEST(MemoryWindowProgram, TheTitleAndTheRequestForRoomFollowTheUiLanguage)
{
    TmuxQuarnel q;
    memory_start_russian(q, 100);
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("пока ничего не запомнено")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x95\xad память ")) << q.screen();
    q.tmux({"resize-window", "-t", "q", "-x", "100", "-y", "6"});
    ASSERT_TRUE(q.wait_screen("память: увеличьте окно; Esc закрывает")) << q.screen();
    EXPECT_EQ(q.screen().find("make the window larger"), std::string::npos) << q.screen();
}

// In a Russian UI the refusal to delete a fact the memory does not hold is Russian.
TEST(MemoryWindowProgram, TheRefusalOfAnUnknownFactFollowsTheUiLanguage)
{
    TmuxQuarnel q;
    memory_start_russian(q, 120);
    type_and_enter(q, "/memory rm nowhere-fact");
    ASSERT_TRUE(q.wait_screen("факта `nowhere-fact` в памяти нет")) << q.screen();
    EXPECT_EQ(q.screen().find("in the memory"), std::string::npos) << q.screen();
}

// In a Russian UI both refusals of `/memory promote` are Russian: a key no store holds, and a key
// only the global memory holds.
TEST(MemoryWindowProgram, TheRefusalsOfPromoteFollowTheUiLanguage)
{
    TmuxQuarnel q;
    memory_start_russian(q, 120);
    type_and_enter(q, "/memory add --global editor.tabs four spaces");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("editor.tabs") != std::string::npos; }, 10s))
        << q.screen();
    type_and_enter(q, "/memory promote editor.tabs");
    ASSERT_TRUE(q.wait_screen("`editor.tabs` уже в глобальной памяти")) << q.screen();
    type_and_enter(q, "/memory promote nowhere.fact");
    ASSERT_TRUE(q.wait_screen("нет факта проекта `nowhere.fact`")) << q.screen();
    EXPECT_EQ(q.screen().find("global memory"), std::string::npos) << q.screen();
}

// In a Russian UI the usage line of `/memory` is Russian.
TEST(MemoryWindowProgram, TheUsageLineFollowsTheUiLanguage)
{
    TmuxQuarnel q;
    memory_start_russian(q, 120);
    type_and_enter(q, "/memory bogus");
    ASSERT_TRUE(q.wait_screen("`/memory` — окно: печатайте для отбора")) << q.screen();
    EXPECT_EQ(q.screen().find("the window: type to filter"), std::string::npos) << q.screen();
}

// Another quarnel holding the memory's locks: `/memory add`, `rm` and `promote` wait for them off
// the UI thread, so the input goes on taking keys, and each lands once the locks are free.
TEST(MemoryWindowProgram, AddRmAndPromoteWaitForAHeldLockWithoutHoldingTheInput)
{
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n");
    type_and_enter(q, "/memory add --global editor.tabs four spaces");
    type_and_enter(q, "/memory add build.cmd make test");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return memory_list(q).find("build.cmd") != std::string::npos; }, 10s))
        << q.screen();

    // Every lock file of the data folder taken, until the release file appears.
    const std::filesystem::path held = q.dir() / "held";
    const std::filesystem::path release = q.dir() / "release";
    const std::string holder =
        "import fcntl,glob,os,sys,time\n"
        "files=[open(p,'a') for p in glob.glob(sys.argv[1]+'/**/locks/*.lock',recursive=True)]\n"
        "for f in files: fcntl.flock(f,fcntl.LOCK_EX)\n"
        "open(sys.argv[2],'w').write(str(len(files)))\n"
        "end=time.time()+60\n"
        "while not os.path.exists(sys.argv[3]) and time.time()<end: time.sleep(0.05)\n";
    std::ofstream(q.dir() / "holder.py") << holder;
    const std::string command = python3_path() + " '" + (q.dir() / "holder.py").string() + "' '" +
                                (q.dir() / "data").string() + "' '" + held.string() + "' '" + release.string() +
                                "' &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(held); }, 10s));
    ASSERT_NE(read_file(held), "0") << "the memory's locks are there to hold";

    type_and_enter(q, "/memory add lint.cmd make lint");
    type_and_enter(q, "/memory rm editor.tabs");
    type_and_enter(q, "/memory promote build.cmd");
    // The locks wait up to ten seconds; the input answers well before.
    q.send_keys({"-l", "still typing"});
    const bool answered = q.wait_screen("still typing", 5s);
    std::ofstream(release) << "go";
    ASSERT_TRUE(answered) << "the input waited for the memory's lock: " << q.screen();
    q.send_keys({"C-u"});

    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string list = memory_list(q);
            return list.find("lint.cmd") != std::string::npos && list.find("editor.tabs") == std::string::npos &&
                   list.find("build.cmd") != std::string::npos;
        },
        20s))
        << memory_list(q) << q.screen();
    const std::string list = memory_list(q);
    const size_t build = list.find("build.cmd");
    EXPECT_NE(list.substr(build, list.find('\n', build) - build).find("global"), std::string::npos) << list;
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
}

TEST(MemoryWindowProgram, WithTheMemoryOffTheCommandSaysHowToTurnItOn)
{
    TmuxQuarnel q;
    memory_start(q, "memory = \"off\"\n");
    type_and_enter(q, "/memory add build.cmd make test");
    ASSERT_TRUE(q.wait_screen("the memory is off: `memory = \"on\"` in settings.toml")) << q.screen();
}

// `/memory dream undo|log [N]` name a pass the dream folder does not hold by its number; `log`
// shows the report of the pass N back from the newest; a count outside 1 to 14 is the usage.
TEST(MemoryWindowProgram, TheDreamControlTellsAPassThatDoesNotExistAndShowsAReport)
{
    TmuxQuarnel q;
    memory_start(q, "");
    type_and_enter(q, "/memory dream log");
    ASSERT_TRUE(q.wait_screen("auto-dream: no pass #1")) << q.screen();
    type_and_enter(q, "/memory dream undo +3");
    ASSERT_TRUE(q.wait_screen("auto-dream: no pass #3")) << q.screen();
    type_and_enter(q, "/memory dream stop");
    ASSERT_TRUE(q.wait_screen("no auto-dream pass is running")) << q.screen();
    type_and_enter(q, "/memory dream log 15");
    ASSERT_TRUE(q.wait_screen("`/memory rm KEY` \xc2\xb7 `/memory promote KEY`")) << q.screen();

    // The project's memory file, found by the fact it holds; the dream folder is beside it.
    type_and_enter(q, "/memory add build.cmd make test");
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
    type_and_enter(q, "/memory dream log 2");
    ASSERT_TRUE(q.wait_screen("Merged build.cmd twice over.")) << q.screen();
    type_and_enter(q, "/memory dream log");
    ASSERT_TRUE(q.wait_screen("no report ")) << q.screen();
    type_and_enter(q, "/memory dream undo 2");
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
    type_and_enter(q, "/memory add build.cmd make check");
    type_and_enter(q, "/memory add lint.cmd make lint");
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
    // The pass in slot 1 made lint.cmd, changed build.cmd from "make test", then verified it
    // (which keeps its revision).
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
                                     << "{\"key\":\"build.cmd\",\"before\":{\"k\":\"build.cmd\",\"r\":" << build
                                     << ",\"t\":\"make check\",\"s\":\"person\",\"at\":1},\"after_rev\":" << build << "}\n"
                                     << "{\"key\":\"lint.cmd\",\"before\":null,\"after_rev\":" << lint << "}\n";
    type_and_enter(q, "/memory dream undo");
    ASSERT_TRUE(q.wait_screen("dream #1 undone: 2 restored, 0 skipped (changed since)")) << q.screen();
    const std::string listed = memory_list(q);
    EXPECT_NE(listed.find("make test"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("lint.cmd"), std::string::npos) << listed;

    // Everything has moved on since: a second undo skips both facts.
    type_and_enter(q, "/memory dream undo 1");
    ASSERT_TRUE(q.wait_screen("dream #1 undone: 0 restored, 2 skipped (changed since)")) << q.screen();
}

// No cursor blinks in the window: the terminal's cursor goes off while the window is drawn, on
// again when it closes, and a run ended with the window open gives the shell its cursor back.
TEST(MemoryWindowProgram, TheCursorIsHiddenWhileTheWindowIsDrawn)
{
    TmuxQuarnel q;
    memory_start(q, "memory_global = \"on\"\n");
    const auto cursor_shown = [&](const char* flag) {
        return TmuxQuarnel::wait_for(
            [&] { return q.tmux({"display-message", "-p", "-t", "q", "#{cursor_flag}"}).starts_with(flag); }, 10s);
    };
    EXPECT_TRUE(cursor_shown("1")) << q.screen();
    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();
    EXPECT_TRUE(cursor_shown("0")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("nothing remembered yet") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(cursor_shown("1")) << q.screen();

    type_and_enter(q, "/memory");
    ASSERT_TRUE(q.wait_screen("nothing remembered yet")) << q.screen();
    ASSERT_TRUE(cursor_shown("0")) << q.screen();
    ::kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    const std::string out = q.output();
    const size_t hidden = out.rfind("\x1b[?25l");
    ASSERT_NE(hidden, std::string::npos);
    EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << "the cursor stays off after the run";
}

} // namespace
} // namespace quarnel::test
