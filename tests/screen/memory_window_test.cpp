// The memory window's drawing: the too-small line, the box as high as its rows, a row's marker,
// scope mark, key and tags, the empty texts, the question in place of the detail line, and the
// fact form's rows on a short and a tall screen with the cursor in its field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/fact_form.h"
#include "app/memory_views.h"
#include "app/memory_window_state.h"
#include "screen/memory_window.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// The window's lines on a screen `rows` high (one more row than the window may take).
std::vector<std::string> memory_shown(app::AppState& state, uint16_t width, uint16_t rows, WindowDrawn* out = nullptr)
{
    render::FrameLines lines;
    const WindowDrawn drawn = memory_window_draw(state, box_plain_roles(), {width, rows, true}, lines);
    EXPECT_TRUE(drawn.drawn);
    if (out)
        *out = drawn;
    return window_show(lines, width, rows).rows;
}

app::MemoryWindowRow memory_row(std::string key, bool global, bool pinned, bool changed, bool gone)
{
    app::MemoryWindowRow row;
    row.key = key;
    row.line = "the text of " + key;
    row.meta = "detail of " + key;
    row.search = key;
    row.global = global;
    row.pinned = pinned;
    row.changed = changed;
    row.gone = gone;
    return row;
}

bool holds(const std::vector<std::string>& shown, const std::string& text)
{
    for (const std::string& line : shown)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(MemoryWindowDraw, TheBoxIsAsHighAsItsRowsAndTooSmallIsOneLine)
{
    app::AppState state;
    app::MemoryWindow& window = *state.memory_window;
    window.open = true;
    EXPECT_EQ(memory_shown(state, 29, 40).size(), 1u);
    EXPECT_NE(memory_shown(state, 29, 40)[0].find("memory: make the window"), std::string::npos);
    EXPECT_TRUE(holds(memory_shown(state, 30, 40), "reading the memory\u2026"));
    window.loaded = true;
    EXPECT_TRUE(holds(memory_shown(state, 100, 40), "nothing remembered yet: Ctrl+N writes a fact, and the model keeps its own"));
    window.rows = {memory_row("a.one", false, false, false, false), memory_row("b.two", true, true, true, true),
                   memory_row("c.three", false, false, true, false)};
    window.filter = "zz";
    app::memory_window_summary(window);
    EXPECT_TRUE(holds(memory_shown(state, 100, 40), "no fact matches the filter \u00B7 Tab, Backspace or Esc clears it"));
    window.filter.clear();
    app::memory_window_summary(window);
    // 20 free rows and 3 facts: the box is 8 lines; the page is 3.
    const std::vector<std::string> shown = memory_shown(state, 100, 21);
    EXPECT_EQ(shown.size(), 8u);
    EXPECT_EQ(window.page, 3u);
    EXPECT_NE(shown[0].find("3 facts"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("\u203A a.one  the text of a.one"), std::string::npos) << shown[1];
    // A global, pinned, gone fact: its mark, its key and the pin and gone tags, no stale tag.
    EXPECT_NE(shown[2].find("  ~b.two [pin] [gone]  the text of b.two"), std::string::npos) << shown[2];
    EXPECT_NE(shown[3].find("c.three [stale]  the text"), std::string::npos) << shown[3];
    EXPECT_NE(shown[5].find("detail of a.one"), std::string::npos) << shown[5];
    EXPECT_NE(shown[6].find("Tab filter \u00B7 Enter whole \u00B7 ^N new"), std::string::npos) << shown[6];
    // Six free rows with many facts: one row shows.
    (void)memory_shown(state, 100, 7);
    EXPECT_EQ(window.page, 1u);
    EXPECT_EQ(memory_shown(state, 100, 6).size(), 1u) << "five free rows hold no list";

    // The question replaces the detail line; the rows stay.
    window.question = app::MemoryDeleteQuestion{1, {"delete", std::nullopt, 0}};
    const std::vector<std::string> asked = memory_shown(state, 100, 21);
    EXPECT_NE(asked[5].find("delete \u00ABb.two\u00BB?"), std::string::npos) << asked[5];
    EXPECT_NE(asked[1].find("a.one"), std::string::npos) << asked[1];
}

// In Russian the list's three empty texts are Russian too: the one shown while the store is read
// showed in English for as long as the reading took.
TEST(MemoryWindowDraw, TheEmptyTextsAreInTheLanguageOfTheUi)
{
    app::AppState state;
    app::MemoryWindow& window = *state.memory_window;
    window.open = true;
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_TRUE(holds(memory_shown(state, 100, 40), "читаю память…"));
    window.loaded = true;
    EXPECT_TRUE(holds(memory_shown(state, 100, 40), "пока ничего не запомнено"));
    window.rows = {memory_row("a.one", false, false, false, false)};
    window.filter = "zz";
    app::memory_window_summary(window);
    EXPECT_TRUE(holds(memory_shown(state, 100, 40), "ни один факт не подходит под фильтр"));
    state::set_ui_language(state::UiLanguage::English);
}

TEST(MemoryWindowDraw, TheFormTakesTheListsPlaceWithItsCursorInTheField)
{
    app::AppState state;
    app::MemoryWindow& window = *state.memory_window;
    window.open = true;
    window.form = app::fact_form_new(false);
    window.form->key.text = "build.cmd";
    window.form->key.cursor = 5;
    WindowDrawn drawn;
    // 13 free rows: one text row and one hint row, 9 lines.
    std::vector<std::string> shown = memory_shown(state, 80, 14, &drawn);
    EXPECT_EQ(shown.size(), 9u);
    EXPECT_NE(shown[0].find("memory \u00B7 a new fact"), std::string::npos) << shown[0];
    EXPECT_NE(shown[1].find("key     build.cmd"), std::string::npos) << shown[1];
    EXPECT_NE(shown[3].find("source  person"), std::string::npos) << shown[3];
    EXPECT_NE(shown[4].find("scope   project \u00B7 this directory's (Space: global)"), std::string::npos) << shown[4];
    EXPECT_NE(shown[7].find("Tab \u2191\u2193 field \u00B7 Space \u2190\u2192 scope"), std::string::npos) << shown[7];
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, 1u);
    EXPECT_EQ(drawn.cursor->second, 15u);
    // 14 free rows: four text rows and three hint rows; the long text shows its cursor's line.
    window.form->text = app::form_text_field_new(app::FACT_FORM_TEXT_LIMIT, std::string(300, 'w'));
    window.form->focus = app::FactFormFocus::Text;
    shown = memory_shown(state, 80, 15, &drawn);
    EXPECT_EQ(shown.size(), 14u);
    ASSERT_TRUE(drawn.cursor);
    EXPECT_EQ(drawn.cursor->first, 5u) << "the last text row holds the cursor";
    // Eight free rows: only the line asking for room.
    EXPECT_EQ(memory_shown(state, 80, 9).size(), 1u);
}

} // namespace
} // namespace quarnel::screen
