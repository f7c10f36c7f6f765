// The UI's views of the session's memory: the side panel's copy follows the memory the model's
// tools write (facts per scope, the changes by the model and by hand, the newest fact), and the
// memory's change event brings the panel and the open window up to date without a notice.
#include <gtest/gtest.h>

#include "agent/memory/activity.h"
#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/fact_ops.h"
#include "agent/memory/fact_write.h"
#include "agent/memory/fact_upkeep.h"
#include "app/fact_form.h"
#include "app/list_results.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "app/side_panel_state.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "tests/support/temp_dir.h"
#include "tools/fronts/session_memory_service.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::app {
namespace {

using app_test::AppFixture;

// Gives the app a real memory service over a temporary directory. It can stand as a local object
// in a plain TEST or serve as a base for TEST_F. The AppFixture base is built before the members,
// so state() can already be used in the constructor.
struct MemoryViews : AppFixture {
    quarnel::test::TempDir dir;
    std::shared_ptr<tools::SessionMemoryService> service;
    MemoryViews()
    {
        // The project directory has to exist before a test puts notes.txt in it: std::ofstream
        // creates a file but not its parent directories.
        std::filesystem::create_directories(dir / "proj");
        service = std::make_shared<tools::SessionMemoryService>(tools::SessionMemoryPlaces{
            dir / "data", dir / "proj", dir / "memory.jsonl", std::nullopt, std::nullopt});
        // This is the one link the fixture makes between the app's state and the service.
        // session_memory and the panel refresh find the memory through it, and without it
        // session_memory gives null.
        state().memory_window->service = service;
    }
    // Writes a fact through the service, as the model's tools do, always with notes.txt as its
    // source. The ASSERT needs a void function and leaves only this helper when it fails, so the
    // calling test goes on after a failed write.
    void model_writes(std::string key, std::string text, tools::MemoryScope scope = tools::MemoryScope::Project)
    {
        tools::MemoryWriteRequest request;
        request.key = std::move(key);
        request.text = std::move(text);
        request.source = "notes.txt";
        request.scope = scope;
        const Result<tools::MemoryWriteAnswer> written = service->write(request);
        ASSERT_TRUE(written) << written.error().message();
    }
    // A reference into the state, not a snapshot: after another refresh the same call shows the
    // new numbers.
    const PanelMemoryCopy& copy() { return state().side_panel->sources.memory; }
};

// Joins the helpers to a gtest fixture, so that TEST_F bodies can call model_writes and state() by
// bare name.
struct MemoryViewsFixture : MemoryViews, ::testing::Test {};

// A bare AppFixture has no service in its memory window. The refresh must cope with that and leave
// the panel's copy switched off.
TEST(MemoryViewsTest, WithoutAMemoryThePanelHasNone)
{
    AppFixture f;
    memory_panel_refresh(f.state());
    EXPECT_FALSE(f.state().side_panel->sources.memory.on);
    EXPECT_EQ(session_memory(f.state()), nullptr);
}

// Two facts written by the model, then one of them edited by hand. The copy is filled only by a
// refresh, so the test calls it once on the empty memory and again after the changes.
TEST(MemoryViewsTest, ThePanelCopyFollowsTheSessionsMemory)
{
    MemoryViews f;
    memory_panel_refresh(f.state());
    EXPECT_TRUE(f.copy().on);
    EXPECT_EQ(f.copy().facts, (std::array<uint64_t, 2>{0, 0}));
    f.model_writes("build.tool", "the build uses ninja");
    f.model_writes("editor.tabs", "four spaces", tools::MemoryScope::Global);
    agent::MemorySaveRequest save;
    save.key = "build.tool";
    save.text = "the build uses ninja and ccache";
    // The prior identity names the fact this edit started from. Its revision is 1 because
    // build.tool has been written just once; the edit replaces that fact rather than adding a
    // second one.
    save.prior = agent::MemoryPriorIdentity{"build.tool", agent::MemoryScope::Project, 1};
    ASSERT_TRUE(agent::memory_fact_save(*session_memory(f.state()), save));
    // The save above goes to the store directly, not through the service's write, so the test
    // sends the notification itself.
    agent::memory_store_notify(*session_memory(f.state()));
    memory_panel_refresh(f.state());
    // Project facts are counted first, global ones second. Three writes leave one of each, since
    // the edit changed a fact that was already there.
    EXPECT_EQ(f.copy().facts, (std::array<uint64_t, 2>{1, 1}));
    // The model's two new facts are counted in slot 0 and the edit by hand in slot 4, so the two
    // kinds of author are never added together.
    EXPECT_EQ(f.copy().changes, (std::array<uint32_t, 6>{2, 0, 0, 0, 1, 0}));
    EXPECT_FALSE(f.copy().newest.empty());
    EXPECT_GT(f.copy().newest_at, 0u);
}

TEST(MemoryViewsTest, TheChangeEventRefreshesThePanelAndTheOpenWindowWithoutANotice)
{
    MemoryViews f;
    f.state().memory_window->open = true;
    f.model_writes("build.tool", "the build uses ninja");
    // Nothing here calls memory_panel_refresh or memory_window_rows, so the filled copy and the
    // window's row can only come from the handling of this event.
    f.apply(session::AppEventMemoryChanged{});
    EXPECT_EQ(f.copy().facts[0], 1u);
    ASSERT_EQ(f.state().memory_window->rows.size(), 1u);
    EXPECT_EQ(f.state().memory_window->rows[0].key, "build.tool");
    // The event was once handed to a window hook no one installs, which said so in an error.
    EXPECT_TRUE(f.state().transcript.empty());
}

// A fact of the store as a line of its file would give it.
agent::MemoryFact fact_of(std::string key, std::string text, agent::MemoryScope scope, uint32_t revision, uint64_t at)
{
    // The source is fixed to "person"; a test that needs another one sets it on the returned fact.
    // The scope is handed over beside the line because the line itself does not carry it here.
    agent::MemoryLine line;
    line.key = std::move(key);
    line.text = std::move(text);
    line.source = "person";
    line.revision = revision;
    line.at = at;
    return agent::memory_fact_from_line(std::move(line), scope);
}

// The detail line: scope, revision, pin, class, age and source, in that order.
TEST(MemoryWindowRowTest, TheDetailLineTellsScopeRevisionPinClassAgeAndSource)
{
    // A fixed time in seconds makes the ages exact. It has to exceed the largest age subtracted
    // below, 400 * 86400 = 34,560,000, or the unsigned result would wrap round.
    constexpr uint64_t NOW = 100'000'000;
    struct Case {
        const char* name;
        agent::MemoryScope scope;
        bool pinned;
        uint8_t kind;
        uint64_t at;
        const char* source;
        std::string meta;
    };
    // Kind 0 and an unset pin add no word to the line, so the parts after the revision move up.
    // The age is told in one unit: 3 * 3600 seconds reads 3h, and 400 days stay days. A time 50
    // seconds ahead of NOW reads 0s, where a plain unsigned subtraction would give a huge age. The
    // bytes C2 B7 are the middle dot in UTF-8.
    const std::vector<Case> cases = {
        {"global rule", agent::MemoryScope::Global, false, 0, NOW - 45, "person",
         "global \xC2\xB7 rev 4 \xC2\xB7 45s ago \xC2\xB7 source person"},
        {"pinned pitfall", agent::MemoryScope::Global, true, 1, NOW - 3 * 3600, "src/main.rs",
         "global \xC2\xB7 rev 4 \xC2\xB7 pinned \xC2\xB7 pitfall \xC2\xB7 3h ago \xC2\xB7 source src/main.rs"},
        {"snapshot", agent::MemoryScope::Project, false, 2, NOW - 400 * 86400, "person",
         "project \xC2\xB7 rev 4 \xC2\xB7 snapshot \xC2\xB7 400d ago \xC2\xB7 source person"},
        {"written in the future", agent::MemoryScope::Project, false, 0, NOW + 50, "person",
         "project \xC2\xB7 rev 4 \xC2\xB7 0s ago \xC2\xB7 source person"},
    };
    for (const Case& c : cases) {
        agent::MemoryFact fact = fact_of("build.cmd", "make\n  test", c.scope, 4, c.at);
        fact.pinned = c.pinned;
        fact.kind = c.kind;
        fact.source = c.source;
        agent::MemoryFileCache cache;
        // The project directory does not exist, yet no row may be marked gone: the only source
        // that looks like a path belongs to a global fact, which is not checked, and the project
        // facts have "person" as their source.
        const MemoryWindowRow row = memory_window_row_build(fact, "/nonexistent", NOW, cache);
        EXPECT_EQ(row.meta, c.meta) << c.name;
        EXPECT_EQ(row.global, c.scope == agent::MemoryScope::Global) << c.name;
        EXPECT_EQ(row.pinned, c.pinned) << c.name;
        EXPECT_FALSE(row.changed || row.gone) << c.name;
    }
}

// The one-line text, the search text (raw, lower case) and the terminal-safe key and text.
TEST(MemoryWindowRowTest, TheRowHoldsTheTextOnOneLineAndSearchesItInLowerCase)
{
    // The text mixes a double space, a newline with a tab, capitals and a terminal escape, so one
    // fact covers each way in which the search text and the shown line differ.
    agent::MemoryFact fact = fact_of("Build.Musl", "Use  the\n\tMUSL target\x1b[31m", agent::MemoryScope::Global, 1, 10);
    fact.source = "Docs/Build.md";
    agent::MemoryFileCache cache;
    const MemoryWindowRow row = memory_window_row_build(fact, "/nonexistent", 20, cache);
    // Key, text and source are joined by spaces, runs of white space become one space and
    // everything is lowered. The escape byte stays raw here, since this string is for matching;
    // the shown line below has it as ^[ so that it cannot act on the terminal.
    EXPECT_EQ(row.search, "build.musl use the musl target\x1b[31m docs/build.md");
    EXPECT_EQ(row.line, "Use the MUSL target^[[31m");
    EXPECT_EQ(row.key, "Build.Musl");
    EXPECT_EQ(row.at, 10u);
    EXPECT_EQ(row.rev, 1u);
}

// A project fact's source checked on the disk: changed, then gone; a global fact never is.
TEST_F(MemoryViewsFixture, AProjectFactsSourceIsToldChangedThenGone)
{
    // The file is written before the fact, so the fact starts out in step with its source. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // next line runs.
    std::ofstream(dir / "proj" / "notes.txt") << "the build uses ninja\n";
    model_writes("build.tool", "the build uses ninja");
    model_writes("editor.tabs", "four spaces", tools::MemoryScope::Global);
    state().memory_window->open = true;
    // Rebuilds the rows on each call, so each call looks at the disk anew. The row is returned by
    // value because the next rebuild replaces the vector it came from.
    const auto meta_of = [&](std::string_view key) {
        (void)memory_window_rows(state());
        for (const MemoryWindowRow& row : state().memory_window->rows)
            if (row.key == key)
                return row;
        return MemoryWindowRow{};
    };
    EXPECT_FALSE(meta_of("build.tool").changed);
    // The new text is longer than the old one, so the file differs in size as well as in content
    // even if both writes get the same time stamp.
    std::ofstream(dir / "proj" / "notes.txt") << "the build uses make, and much more besides\n";
    MemoryWindowRow changed = meta_of("build.tool");
    EXPECT_TRUE(changed.changed);
    EXPECT_TRUE(changed.meta.ends_with("source notes.txt \xC2\xB7 changed since")) << changed.meta;
    std::filesystem::remove(dir / "proj" / "notes.txt");
    MemoryWindowRow gone = meta_of("build.tool");
    EXPECT_TRUE(gone.gone);
    // The ending for a missing file takes the place of "changed since"; the two are not shown
    // together.
    EXPECT_TRUE(gone.meta.ends_with("source notes.txt \xC2\xB7 source gone")) << gone.meta;
    // This fact has the same source, notes.txt, and that file is gone by now. Only its global
    // scope keeps it unmarked.
    const MemoryWindowRow global = meta_of("editor.tabs");
    EXPECT_FALSE(global.changed || global.gone);
    // The stale view holds the gone project fact, never the global one.
    state().memory_window->view = MemoryView::Stale;
    // The summary works on the rows as they stand, here those of the last meta_of call, and reads
    // no files itself.
    memory_window_summary(*state().memory_window);
    ASSERT_EQ(state().memory_window->visible.size(), 1u);
    // The visible list holds indexes into rows, not rows, so a selected line is found in two
    // steps: visible first, then rows.
    EXPECT_EQ(state().memory_window->rows[state().memory_window->visible[0]].key, "build.tool");
}

// Builds a row with just the fields the summary reads. The search text is passed in ready made and
// in lower case, because the filter is matched against it and not against the key. Stale sets only
// the changed mark; the test above covers a row that is gone.
MemoryWindowRow row_of(std::string key, std::string search, bool global, bool pinned, bool stale)
{
    MemoryWindowRow row;
    row.key = std::move(key);
    row.search = std::move(search);
    row.global = global;
    row.pinned = pinned;
    row.changed = stale;
    return row;
}

// The view and the filter choose the rows; the header counts them.
TEST(MemoryWindowSummaryTest, TheViewAndTheFilterChooseTheRowsAndTheHeaderCountsThem)
{
    const std::vector<MemoryWindowRow> rows = {
        row_of("build.musl", "build.musl the musl build person", false, true, false),
        row_of("build.cmd", "build.cmd make build person", false, true, true),
        row_of("editor.tabs", "editor.tabs four spaces person", true, false, false),
        row_of("musl.flags", "musl.flags static person", true, true, false),
    };
    struct Case {
        MemoryView view;
        std::string filter;
        std::vector<size_t> visible;
        std::string header;
    };
    // The view narrows first and the filter works on what is left, or the other way round, with
    // the same result: Pinned alone would give rows 0, 1 and 3, and "build" removes row 3. The
    // header names the view unless it is All and the filter unless it is empty; with neither it
    // gives the plain total instead of "n of total".
    const std::vector<Case> cases = {
        {MemoryView::All, "", {0, 1, 2, 3}, "4 facts"},
        {MemoryView::Pinned, "build", {0, 1}, "[pinned] \xC2\xB7 /build \xC2\xB7 2 of 4 facts"},
        {MemoryView::Stale, "", {1}, "[stale] \xC2\xB7 1 of 4 facts"},
        {MemoryView::Project, "", {0, 1}, "[project] \xC2\xB7 2 of 4 facts"},
        {MemoryView::Global, "", {2, 3}, "[global] \xC2\xB7 2 of 4 facts"},
        // Every word, in any order, anywhere (inside other words too).
        {MemoryView::All, "build musl", {0}, "/build musl \xC2\xB7 1 of 4 facts"},
        {MemoryView::All, "usl", {0, 3}, "/usl \xC2\xB7 2 of 4 facts"},
        {MemoryView::All, "nothing", {}, "/nothing \xC2\xB7 0 of 4 facts"},
    };
    for (const Case& c : cases) {
        MemoryWindow window;
        window.rows = rows;
        window.view = c.view;
        window.filter = c.filter;
        // A question is already open before the summary runs, so the check below sees it being
        // dropped and not merely missing.
        window.question = MemoryDeleteQuestion{};
        memory_window_summary(window);
        EXPECT_EQ(window.visible, c.visible) << c.header;
        EXPECT_EQ(window.header, c.header);
        EXPECT_FALSE(window.question) << "a refilter drops the question: " << c.header;
    }
    // One row takes the singular, and an empty memory seen through the plain view gets no header
    // at all. Once a view is chosen the count is shown even for nothing, as "0 of 0 facts".
    MemoryWindow one;
    one.rows = {rows[0]};
    memory_window_summary(one);
    EXPECT_EQ(one.header, "1 fact");
    MemoryWindow none;
    memory_window_summary(none);
    EXPECT_EQ(none.header, "");
    EXPECT_EQ(none.selected, 0u);
    EXPECT_EQ(none.top, 0u);
    none.view = MemoryView::Pinned;
    memory_window_summary(none);
    EXPECT_EQ(none.header, "[pinned] \xC2\xB7 0 of 0 facts");
}

// With 25 rows and a page of 10, a selection on row 24 needs a top of 24 - 10 + 1 = 15, so that it
// is the last line of the page. A selection past the end, 40, is first pulled back to 24, and the
// top of 30 follows it to 15. Moving up to row 3, above the page, makes row 3 the top.
TEST(MemoryWindowSummaryTest, TheSelectionStaysOnScreen)
{
    MemoryWindow window;
    window.rows.resize(25);
    window.page = 10;
    window.selected = 24;
    memory_window_summary(window);
    EXPECT_EQ(window.top, 15u);
    window.selected = 40;
    window.top = 30;
    memory_window_summary(window);
    EXPECT_EQ(window.selected, 24u);
    EXPECT_EQ(window.top, 15u);
    window.selected = 3;
    memory_window_summary(window);
    EXPECT_EQ(window.top, 3u);
}

// A save's answer reaches the form that waits for it: a key that holds a fact already is
// written over by the next save, a fact changed meanwhile is saved at its new revision, and a
// success closes the form and selects the saved fact.
TEST_F(MemoryViewsFixture, ASavesAnswerReachesTheFormThatWaitsForIt)
{
    model_writes("build.cmd", "make test");
    model_writes("lint.cmd", "make lint");
    MemoryWindow& window = *state().memory_window;
    // The window has to be open and have a job slot: the save's answer is left in that slot, and
    // memory_window_rows takes it from there to the form.
    window.open = true;
    window.jobs = std::make_shared<agent::MemoryJobSlot>();
    (void)memory_window_rows(state());
    // Puts the form in the window, marks it as waiting, runs the save and collects the answer. The
    // result is the notice to show: none while the form stays open with a refusal, the
    // "remembered" text on success. The form is taken by value, so a call may pass *window.form
    // although the first line overwrites it.
    const auto save = [&](FactForm form) {
        window.form = std::move(form);
        window.form->saving = true;
        agent::memory_job_run(session_memory_shared(state()), *window.jobs,
                              agent::MemorySaveJob{memory_form_request_build(*window.form)});
        return memory_window_rows(state());
    };

    // A new form knows of no earlier fact, so meeting build.cmd is a conflict. The refusal stores
    // the revision in the way, 1, in overwrite; the second save carries it, is let through and
    // makes revision 2.
    FactForm fresh = fact_form_new(false);
    fresh.key.text = "build.cmd";
    fresh.text.text = "make all";
    EXPECT_EQ(save(fresh), std::nullopt);
    ASSERT_TRUE(window.form);
    EXPECT_FALSE(window.form->saving);
    EXPECT_EQ(window.form->overwrite, 1u);
    EXPECT_TRUE(window.form->status.ends_with(" \xC2\xB7 Enter saves yours over it, Esc keeps it")) << window.form->status;
    EXPECT_NE(window.form->status.find("holds a fact already"), std::string::npos) << window.form->status;
    EXPECT_EQ(save(*window.form), "remembered `build.cmd` (project, revision 2)");
    EXPECT_FALSE(window.form);

    // The form read lint.cmd at revision 1, and the model then moves it to 2. The refused save
    // takes over the new revision as the one read, so the next Enter goes through. Overwrite stays
    // empty because the form is editing this very fact, not running into another one.
    FactForm edit = fact_form_from_fact(false, "lint.cmd", 1, "make lint", "person");
    edit.text.text = "make lint all";
    model_writes("lint.cmd", "make lint --fix");
    EXPECT_EQ(save(edit), std::nullopt);
    ASSERT_TRUE(window.form);
    EXPECT_EQ(window.form->revision_read, 2u);
    EXPECT_FALSE(window.form->overwrite);
    EXPECT_NE(window.form->status.find("was changed meanwhile"), std::string::npos) << window.form->status;
    // Saved under a new key in capitals: the row of its lower-case key is selected.
    window.form->key.text = "Lint.All";
    window.selected = 0;
    ASSERT_TRUE(save(*window.form));
    EXPECT_FALSE(window.form);
    ASSERT_LT(window.selected, window.visible.size());
    EXPECT_EQ(window.rows[window.visible[window.selected]].key, "lint.all");
}

// The form's fields: controls become spaces, the limit stops typing but not the text read.
TEST(FactFormTest, FieldsTakeTypingUpToTheirLimitAndTheTextReadWhole)
{
    // The initial text is made printable and kept beyond the limit: the tab turns into four spaces
    // and the escape into ^[, which gives 8 characters in a field of 5. The cursor goes to the
    // end, and typing is refused.
    FormTextField field = form_text_field_new(5, "a\tb\x1b");
    EXPECT_EQ(field.text, "a    b^[");
    EXPECT_EQ(field.cursor, field.text.size());
    EXPECT_FALSE(form_text_field_insert(field, U'x')) << "the initial text already reaches the limit";
    FormTextField key = form_text_field_new(FACT_FORM_KEY_LIMIT, std::string(99, 'k'));
    // The accented letter takes two bytes in UTF-8 and still fits after 99 letters; the plain
    // letter after it is refused.
    EXPECT_TRUE(form_text_field_insert(key, U'\u00e9'));
    EXPECT_FALSE(form_text_field_insert(key, U'k'));
    FormTextField empty = form_text_field_new(10, "");
    // Typed controls are refused outright, unlike those in the initial text, which are rewritten.
    // That covers the C1 range as well, here U+0085, while an ordinary space is accepted.
    EXPECT_FALSE(form_text_field_insert(empty, U'\n'));
    EXPECT_FALSE(form_text_field_insert(empty, char32_t(0x85)));
    EXPECT_TRUE(form_text_field_insert(empty, U' '));

    const FactForm fresh = fact_form_new(true);
    EXPECT_EQ(fresh.source.text, "person");
    EXPECT_EQ(fresh.focus, FactFormFocus::Key);
    EXPECT_EQ(fresh.title, "memory \xC2\xB7 a new fact");
    EXPECT_FALSE(fresh.old_key);
    // White space is folded and the ends are trimmed when a fact is read into the form. An edit
    // starts on the text because its key is already filled, while a new fact starts on the key.
    const FactForm edit = fact_form_from_fact(false, "build.cmd", 3, "  make\n\ttest \n all ", "Makefile");
    EXPECT_EQ(edit.text.text, "make test all");
    EXPECT_EQ(edit.focus, FactFormFocus::Text);
    EXPECT_EQ(edit.title, "memory \xC2\xB7 edit build.cmd (revision 3)");
    const std::string long_text(2000, 'x');
    // Cutting the text here would lose the rest of the fact as soon as the edit was saved.
    EXPECT_EQ(fact_form_from_fact(false, "a.b", 1, long_text, "").text.text, long_text);

    // Key and scope both change in this edit. The request must still name the fact it came from,
    // build.cmd in the project at revision 3, as prior, while the trimmed new key and the global
    // target say where it goes. The revision in overwrite, 7, travels apart as the guard, because
    // it belongs to the fact found at the destination and not to the one being edited.
    FactForm moved = edit;
    moved.key.text = "  build.all ";
    moved.global = true;
    moved.overwrite = 7;
    const agent::MemorySaveRequest request = memory_form_request_build(moved);
    EXPECT_EQ(request.key, "build.all");
    EXPECT_EQ(request.text, "make test all");
    EXPECT_EQ(request.source, "Makefile");
    ASSERT_TRUE(request.prior);
    EXPECT_EQ(request.prior->key, "build.cmd");
    EXPECT_EQ(request.prior->scope, agent::MemoryScope::Project);
    EXPECT_EQ(request.prior->revision, 3u);
    EXPECT_EQ(request.target, agent::MemoryScope::Global);
    EXPECT_EQ(request.guard, 1u);
    EXPECT_EQ(request.guard_revision, 7u);
    EXPECT_EQ(request.pin, 2);
    EXPECT_EQ(request.kind, agent::FACT_KIND_NONE);
}

} // namespace
} // namespace quarnel::app
