#include "keys/skills_window_keys.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/skills_window.h"
#include "app/skills_window_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

struct SkillsCardKeys : ::testing::Test {
    app::AppState state;

    // An open card over a document of `lines` lines with `rows` of them on screen.
    app::SkillDocumentView& card(size_t lines, size_t rows, size_t scroll)
    {
        app::SkillsWindow& window = *state.skills_window;
        window.open = true;
        window.card.emplace();
        window.document_view.lines.assign(lines, "line");
        window.document_view.rows = rows;
        window.document_view.scroll = scroll;
        return window.document_view;
    }
    void press(KeyTag tag) { skills_window_key(state, KeyEvent{KeyCode::plain(tag)}); }
};

// A page down or up moves by the document rows less one, so the line that ended one page starts
// the next; never by less than one line, and never past the last page.
TEST_F(SkillsCardKeys, APageMovesByTheDocumentRowsLessOne)
{
    struct Case {
        size_t lines, rows, from;
        KeyTag key;
        size_t to;
    };
    const Case cases[] = {
        {143, 20, 0, KeyTag::PageDown, 19},
        {143, 20, 19, KeyTag::PageDown, 38},
        {143, 20, 38, KeyTag::PageUp, 19},
        {143, 20, 10, KeyTag::PageUp, 0},
        {143, 20, 120, KeyTag::PageDown, 123}, // the last page starts at 143 - 20
        {143, 1, 5, KeyTag::PageDown, 6},
        {143, 1, 5, KeyTag::PageUp, 4},
        {143, 0, 5, KeyTag::PageDown, 6},
        {143, 2, 5, KeyTag::PageDown, 6},
    };
    for (const Case& c : cases) {
        app::SkillDocumentView& view = card(c.lines, c.rows, c.from);
        press(c.key);
        EXPECT_EQ(view.scroll, c.to) << c.lines << " lines, " << c.rows << " rows, from " << c.from;
    }
}

// Only a bare Enter activates a card's button: Enter with Alt, Ctrl or Shift held installs
// nothing.
TEST_F(SkillsCardKeys, OnlyABareEnterActivatesTheButton)
{
    card(10, 5, 0);
    app::SkillsWindow& window = *state.skills_window;
    std::vector<app::SkillsJob> jobs;
    window.worker = [&jobs](uint64_t, app::SkillsJob job) { jobs.push_back(std::move(job)); };
    window.card->identity = {app::SkillIdentityKind::NotInstalled, "acme/tools", "pdf"};
    window.card->document = app::SkillDocumentState::NotInstalled;
    window.card->loaded.source = "acme/tools";
    window.card->loaded.id = "pdf";
    for (const console::KeyMods mods : {console::MOD_ALT, console::MOD_CTRL, console::MOD_SHIFT}) {
        skills_window_key(state, KeyEvent{KeyCode::plain(KeyTag::Enter), mods});
        EXPECT_TRUE(jobs.empty()) << "modifiers " << int(mods);
    }
    press(KeyTag::Enter);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].kind, app::SkillsJobKind::Changes);
    ASSERT_EQ(jobs[0].changes.install.size(), 1u);
    EXPECT_EQ(jobs[0].changes.install[0], app::SkillPair("acme/tools", "pdf"));
}

struct SkillsListKeys : ::testing::Test {
    app::AppState state;

    // A group "project" holding the local skill "long", then a group "trending" holding the
    // source acme/tools with pdf and xlsx under it: every header expanded.
    app::SkillsWindow& tree()
    {
        app::SkillsWindow& window = *state.skills_window;
        window.open = true;
        window.list_shown = true;
        window.page_height = 10;
        const auto row = [](app::SkillsRowKind kind, std::string id, uint32_t depth, std::optional<size_t> parent,
                            size_t end) {
            app::SkillsRow r;
            r.kind = kind;
            r.id = r.label = r.title = std::move(id);
            r.depth = depth;
            r.parent = parent;
            r.subtree_end = end;
            r.expanded = true;
            return r;
        };
        using K = app::SkillsRowKind;
        window.rows = {row(K::GroupHeader, "project", 0, std::nullopt, 2), row(K::Skill, "long", 1, 0, 0),
                       row(K::GroupHeader, "trending", 0, std::nullopt, 6), row(K::SourceHeader, "acme/tools", 1, 2, 6),
                       row(K::Skill, "xlsx", 2, 3, 0), row(K::Skill, "pdf", 2, 3, 0)};
        window.visible = {0, 1, 2, 3, 4, 5};
        return window;
    }
    void press(KeyTag tag) { skills_window_key(state, KeyEvent{KeyCode::plain(tag)}); }
};

// Left on a skill selects its own header while that header is shown; in a search, where the
// skills stand flat without their headers, it selects nothing else.
TEST_F(SkillsListKeys, LeftOnASkillSelectsItsOwnHeaderOnly)
{
    app::SkillsWindow& window = tree();
    window.selected = 5; // pdf
    press(KeyTag::Left);
    EXPECT_EQ(window.selected, 3u) << "acme/tools";
    press(KeyTag::Left); // the expanded header folds
    EXPECT_EQ(window.selected, 3u);
    EXPECT_FALSE(window.rows[3].expanded);
    press(KeyTag::Left);
    EXPECT_EQ(window.selected, 2u) << "trending";
    press(KeyTag::Left);
    press(KeyTag::Left); // a folded header at depth 0 has none above it
    EXPECT_EQ(window.selected, 2u);

    // A search for "l": long, then xlsx under a header that is not shown.
    app::SkillsWindow& searched = tree();
    searched.query = searched.query_key = "l";
    searched.visible = {1, 4};
    searched.selected = 1;
    press(KeyTag::Left);
    EXPECT_EQ(searched.selected, 1u) << "xlsx stays selected; long is not its header";
}

// A key typed into a full search box is dropped whole: the query stays and no search is asked
// for again; so is a character that would pass the byte limit. One that fits is searched for.
TEST_F(SkillsListKeys, AKeyThatDoesNotFitTheSearchBoxAsksForNothing)
{
    std::string euros;
    for (int i = 0; i < 63; ++i)
        euros += "\xe2\x82\xac";
    struct Case {
        const char* name;
        std::string filled; // typed first
        char32_t key;
        bool searched;
    };
    const Case cases[] = {
        {"64 characters", std::string(64, 'a'), U'b', false},
        {"189 bytes and four more", euros, U'\U0001F600', false},
        {"189 bytes and three more", euros, U'\u20ac', true},
        {"an empty box", "", U'\u00c4', true},
    };
    for (const Case& c : cases) {
        *state.skills_window = app::SkillsWindow{};
        app::SkillsWindow& window = *state.skills_window;
        std::vector<app::SkillsJob> jobs;
        window.worker = [&jobs](uint64_t, app::SkillsJob job) { jobs.push_back(std::move(job)); };
        app::skills_window_open(window, "");
        window.typing = true;
        if (!c.filled.empty())
            app::skills_search_type_text(window, c.filled);
        const std::string query = window.query;
        const size_t posted = jobs.size();
        skills_window_key(state, KeyEvent{KeyCode::character(c.key)});
        EXPECT_EQ(jobs.size(), posted + (c.searched ? 1 : 0)) << c.name;
        if (c.searched) {
            EXPECT_NE(window.query, query) << c.name;
            EXPECT_EQ(jobs.back().kind, app::SkillsJobKind::Search) << c.name;
        } else {
            EXPECT_EQ(window.query, query) << c.name;
        }
    }
}

} // namespace
} // namespace quarnel::keys
