#include "keys/skills_window_keys.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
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

} // namespace
} // namespace quarnel::keys
