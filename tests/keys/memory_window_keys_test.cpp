// The memory window's list keys on a window of rows (no store behind it): the filter's limit and
// lower case, Tab through the views both ways, Esc clearing the filter before it closes, the
// movement keys, the delete question's answers, and the earlier revisions a fact's sheet lists.
#include "keys/memory_window_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/memory_views.h"
#include "app/memory_window_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

KeyEvent window_plain(KeyTag tag) { return KeyEvent{KeyCode::plain(tag)}; }
KeyEvent window_typed(char32_t c) { return KeyEvent{KeyCode::character(c)}; }
KeyEvent window_ctrl(char32_t c) { return KeyEvent{KeyCode::character(c), console::MOD_CTRL}; }

struct MemoryWindowKeys : ::testing::Test {
    app::AppState state;
    // Bound through state, so state has to stay declared above it: members are initialised in
    // declaration order.
    app::MemoryWindow& window = *state.memory_window;
    MemoryWindowKeys()
    {
        window.open = true;
        window.loaded = true;
        // The letters before the dots differ and appear in no other key, so typing one of them
        // narrows the list to a single row.
        for (const char* key : {"a.one", "b.two", "c.three", "d.four", "e.five"}) {
            app::MemoryWindowRow row;
            row.key = key;
            row.search = key;
            window.rows.push_back(row);
        }
        // A page longer than the five rows, so the list has no reason to scroll and top can be
        // expected to stay 0.
        window.page = 10;
        app::memory_window_summary(window);
    }
    // The returned outcome is dropped; the tests judge a key by what it leaves in the window and
    // the state.
    void press(KeyEvent key) { (void)memory_window_key(state, key); }
};

TEST_F(MemoryWindowKeys, TheFilterTakesLowerCaseUpTo64CharactersAndEscClearsItBeforeClosing)
{
    press(window_typed(U'B'));
    EXPECT_EQ(window.filter, "b");
    // visible holds indexes into rows, not keys: 1 is b.two.
    EXPECT_EQ(window.visible, (std::vector<size_t>{1}));
    press(window_plain(KeyTag::Backspace));
    // The second press meets an empty filter and must leave it empty.
    press(window_plain(KeyTag::Backspace));
    EXPECT_EQ(window.filter, "");
    press(window_typed(U'\u0130')); // capital I with a dot lowers to two characters
    EXPECT_EQ(window.filter, "i\u0307");
    press(window_ctrl(U'u'));
    EXPECT_EQ(window.filter, "");
    // Six presses past the limit. The letters are equal, so this fixes the length kept, not which
    // presses were dropped.
    for (int i = 0; i < 70; ++i)
        press(window_typed(U'q'));
    EXPECT_EQ(window.filter, std::string(64, 'q'));
    press(window_plain(KeyTag::Esc));
    EXPECT_EQ(window.filter, "");
    EXPECT_TRUE(window.open);
    press(window_plain(KeyTag::Esc));
    EXPECT_FALSE(window.open);
}

TEST_F(MemoryWindowKeys, TabStepsThroughTheViewsBothWays)
{
    // Five steps end on All, so the Shift+Tab below starts from All and must go back one view to
    // Global.
    for (const app::MemoryView view : {app::MemoryView::Pinned, app::MemoryView::Stale, app::MemoryView::Project,
                                       app::MemoryView::Global, app::MemoryView::All}) {
        press(window_plain(KeyTag::Tab));
        EXPECT_EQ(window.view, view);
    }
    press(KeyEvent{KeyCode::plain(KeyTag::Tab), console::MOD_SHIFT});
    EXPECT_EQ(window.view, app::MemoryView::Global);
}

TEST_F(MemoryWindowKeys, MovementStaysInsideTheList)
{
    press(window_plain(KeyTag::End));
    EXPECT_EQ(window.selected, 4u);
    press(window_plain(KeyTag::PageDown));
    EXPECT_EQ(window.selected, 4u);
    EXPECT_EQ(window.top, 0u);
    press(window_plain(KeyTag::ScrollDown));
    EXPECT_EQ(window.selected, 4u);
    // Two steps up from 4 give 2. The wheel then reaches 0 in one event, so it moves by more than
    // one row and stops at the top.
    press(window_plain(KeyTag::Up));
    press(window_plain(KeyTag::Up));
    EXPECT_EQ(window.selected, 2u);
    press(window_plain(KeyTag::ScrollUp));
    EXPECT_EQ(window.selected, 0u);
}

// The answers to the question: Tab then Enter and y and Ctrl+X delete; Enter alone and Esc keep.
TEST_F(MemoryWindowKeys, TheDeleteQuestionIsAnsweredByItsKeys)
{
    struct Case {
        std::vector<KeyEvent> answer;
        bool deletes;
    };
    // Enter alone keeps while Tab then Enter deletes, so the question opens on the keeping button
    // and Tab moves to the other.
    const std::vector<Case> cases = {
        {{window_plain(KeyTag::Tab), window_plain(KeyTag::Enter)}, true},
        {{window_plain(KeyTag::Enter)}, false},
        {{window_typed(U'y')}, true},
        {{window_ctrl(U'x')}, true},
        {{window_plain(KeyTag::Esc)}, false},
        {{window_typed(U'n')}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The cases share one window and state. A flash left by an earlier deletion would make a
        // keeping answer look like a deleting one.
        state.flash_text.clear();
        press(window_ctrl(U'x'));
        ASSERT_TRUE(window.question) << i;
        EXPECT_EQ(window.question->row, 0u);
        for (const KeyEvent& key : cases[i].answer)
            press(key);
        EXPECT_FALSE(window.question) << i;
        // Esc with an empty filter would normally close the window; while the question is up it
        // answers that and nothing more.
        EXPECT_TRUE(window.open) << i;
        EXPECT_EQ(window.filter, "") << "an answer is not typed into the filter: " << i;
        // Comparing two booleans checks both ways: the flash must appear for a deleting answer and
        // be absent for a keeping one.
        EXPECT_EQ(state.flash_text == "forgetting a.one", cases[i].deletes) << i << " " << state.flash_text;
    }
}

TEST(FactRevisionsEarlier, AllButTheNewestNewestFirstOncePerRevision)
{
    const auto revision = [](uint32_t number, bool deleted = false) {
        agent::MemoryFact fact;
        fact.revision = number;
        fact.deleted = deleted;
        fact.text = "text " + std::to_string(number);
        return fact;
    };
    // Copies the numbers out of the returned pointers. The calls below pass temporary lists, so
    // the pointers are read within the same expression and not kept.
    const auto numbers = [](const std::vector<const agent::MemoryFact*>& earlier) {
        std::vector<uint32_t> out;
        for (const agent::MemoryFact* fact : earlier)
            out.push_back(fact->revision);
        return out;
    };
    EXPECT_TRUE(fact_revisions_earlier({revision(1)}).empty());
    EXPECT_EQ(numbers(fact_revisions_earlier({revision(1), revision(2), revision(3)})), (std::vector<uint32_t>{2, 1}));
    // A pin writes its revision again; a deletion is no revision of the text.
    EXPECT_EQ(numbers(fact_revisions_earlier({revision(1), revision(2, true), revision(3), revision(3)})),
              (std::vector<uint32_t>{1}));
}

} // namespace
} // namespace quarnel::keys
