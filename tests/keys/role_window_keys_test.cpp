// The role screens' keys: the templates list with its filter, the role text editor and its
// preview, the review window, and the roles window, each checked by the state it leaves and the
// role services it calls.

#include "keys/role_window_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::keys::role_keys_test {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;
using console::MOD_CTRL;
using console::MOD_NONE;
using console::MOD_SHIFT;

constexpr uint8_t NOTHING = 0;
constexpr uint8_t REDRAW = 1;
// Tells the caller to offer the key to the next handler, whereas NOTHING means that the key was
// taken without a visible change.
constexpr uint8_t NOT_HANDLED = 71;
// Differs from the other outcomes here, so seeing it proves that the handler passed on the answer
// of role_apply and did not make up its own.
constexpr uint8_t APPLIED = 42; // what the recording role_apply answers

KeyEvent key(KeyTag tag, uint8_t mods = MOD_NONE) { return KeyEvent{KeyCode::plain(tag), mods}; }
KeyEvent ch(char32_t c, uint8_t mods = MOD_NONE) { return KeyEvent{KeyCode::character(c), mods}; }

// Stands in for the role services with functions that only note their name and argument in calls.
// The tests then compare that list, which checks the order of calls as well. The functions capture
// the fixture itself, which outlives them, and each test gets a new one, so state and calls start
// empty.
struct RoleKeys : ::testing::Test {
    app::AppState state;
    std::vector<std::string> calls;
    RoleWindowOps ops;
    // A fixed time handed to the handler with each press, so that deadlines can be compared
    // exactly and no test has to wait.
    app::Instant now = app::Instant{} + std::chrono::hours(3);

    RoleKeys()
    {
        // A test that replaces state with a new AppState loses this setting and has to repeat it.
        state.theme.reset.clear();
        // Local to the constructor, so each function below keeps its own copy; a reference would
        // dangle once the constructor returns.
        auto answer = [](uint8_t kind) {
            app::KeyOutcome out;
            out.variant = kind;
            return out;
        };
        ops.role_apply = [this, answer](app::AppState&, std::optional<std::string> text) {
            calls.push_back("apply:" + (text ? *text : std::string("<none>")));
            return answer(APPLIED);
        };
        ops.role_draft_retry = [this, answer](app::AppState&) {
            calls.push_back("retry");
            return answer(REDRAW);
        };
        ops.role_review_open = [this, answer](app::AppState&) {
            calls.push_back("review");
            return answer(REDRAW);
        };
        ops.role_switch_back = [this, answer](app::AppState&) {
            calls.push_back("back");
            return answer(REDRAW);
        };
        ops.role_templates_open = [this, answer](app::AppState&) {
            calls.push_back("templates");
            return answer(REDRAW);
        };
        ops.role_template_preview_open = [this, answer](app::AppState&, size_t entry) {
            calls.push_back("preview:" + std::to_string(entry));
            return answer(REDRAW);
        };
        ops.role_template_edit_open = [this, answer](app::AppState&, size_t entry) {
            calls.push_back("edit:" + std::to_string(entry));
            return answer(REDRAW);
        };
        ops.role_edit_open = [this, answer](app::AppState&, std::string text) {
            calls.push_back("edit-role:" + text);
            return answer(REDRAW);
        };
        // Returns no outcome, so the redraw after going back has to come from the key handler
        // itself.
        ops.role_preview_back = [this](app::AppState&) { calls.push_back("preview-back"); };
        ops.roles_list_refilter = [this](app::AppState& s) {
            // Notes the filter as it stands during the call, which shows that the handler changes
            // the filter first and refilters afterwards. The rows are left as they are.
            calls.push_back("refilter:" + s.role_windows.templates.filter);
        };
        ops.sheet_scroll_key = [this](app::AppState&, const KeyEvent&) {
            calls.push_back("scroll");
            // True reports that the key was used for scrolling, which the handler turns into a
            // redraw.
            return true;
        };
    }

    uint8_t press(const KeyEvent& k) { return role_window_keys(state, k, ops, now).variant; }

    // Builds a heading at row 0 and then the given number of rows, templates and previews in turn.
    // Entry numbers start at 100, so that a row number passed by mistake would show: row 1 is a
    // template with entry 100, row 2 a preview with entry 101.
    void open_list(size_t rows)
    {
        // The list counts as on screen only if the editor is in list mode, the list is shown and
        // its sheet is open. With one of these missing, the handler drops the editor.
        state.role_windows.editor = app::RoleEditor{app::ROLE_EDITOR_LIST};
        app::RoleTemplatesList& list = state.role_windows.templates;
        list.shown = true;
        list.page_rows = 4;
        list.rows.push_back({app::ROLE_ROW_HEADING, "templates", 0});
        for (size_t i = 0; i < rows; ++i)
            list.rows.push_back({i % 2 ? app::ROLE_ROW_PREVIEW : app::ROLE_ROW_TEMPLATE, "r" + std::to_string(i), 100 + i});
        state.sheet.open = true;
        state.sheet.kind = app::SHEET_ROLE_TEMPLATES;
    }

    void open_editor(uint8_t mode, std::string text)
    {
        app::RoleEditor editor;
        editor.mode = mode;
        editor.text = text;
        editor.cursor = text.size();
        // The text Esc returns to. It starts equal to the edited text, and the move comes last
        // because the lines above still read text.
        editor.previewed = std::move(text);
        state.role_windows.editor = std::move(editor);
        state.sheet.open = true;
        state.sheet.kind = app::SHEET_ROLE_TEMPLATES;
        // Five lines are enough for the preview to accept 'a'; with four it does not.
        state.sheet.text = "1\n2\n3\n4\n5";
    }

    // Opens the review with both texts at hand: from_text is the role the draft started from and
    // proposal the new one, so a test can tell which of them was applied.
    void open_review(uint8_t mode)
    {
        state.sheet.open = true;
        state.sheet.kind = app::SHEET_REVIEW_ROLE;
        state.role_windows.review = app::RoleReview{mode};
        state.role_state.draft_job = app::RoleDraftJob{};
        state.role_state.draft_job->from_text = "old role";
        state.role_state.draft_job->proposal = "new role";
        state.role_state.draft_text = "new role";
    }
};

// Includes 'p', which opens the templates in the roles window: without that window it has to pass
// through like other keys.
TEST_F(RoleKeys, NoRoleScreenLetsEveryKeyGoOn)
{
    for (const KeyEvent& k : {ch(U'a'), key(KeyTag::Esc), key(KeyTag::Enter), ch(U'p')})
        EXPECT_EQ(press(k), NOT_HANDLED);
    EXPECT_TRUE(calls.empty());
}

// The editor can outlive its screen in two ways: the sheet was closed, or the list is no longer
// shown. Either way the key that finds this out cleans up and goes on to the next handler, so it
// is not swallowed by a screen the user cannot see.
TEST_F(RoleKeys, AnEditorWhoseScreenIsGoneIsDroppedAndTheKeyGoesOn)
{
    open_editor(0, "role");
    state.sheet.open = false;
    // Filter typing is on, so a leftover state would take the 'x' below as filter text.
    state.role_windows.templates.filter_typing = true;
    EXPECT_EQ(press(ch(U'x')), NOT_HANDLED);
    EXPECT_FALSE(state.role_windows.editor);
    EXPECT_FALSE(state.role_windows.templates.filter_typing);

    open_list(3);
    state.role_windows.templates.shown = false;
    EXPECT_EQ(press(key(KeyTag::Down)), NOT_HANDLED);
    EXPECT_FALSE(state.role_windows.editor);
}

TEST_F(RoleKeys, TheListWalksAndOpensItsRows)
{
    open_list(8); // rows 1..8 under a heading
    app::RoleTemplatesList& list = state.role_windows.templates;
    EXPECT_EQ(press(key(KeyTag::End)), REDRAW);
    EXPECT_EQ(list.selected, 8u);
    // The page of four rows scrolls just far enough to keep the selection on it: with row 8 last,
    // it starts at 8 - 4 + 1 = 5.
    EXPECT_EQ(list.first_shown, 5u);
    EXPECT_EQ(press(key(KeyTag::PageUp)), REDRAW);
    // A page up goes back by the four rows of a page, from 8 to 4. That lies above the first row
    // shown, so the page now starts at the selection.
    EXPECT_EQ(list.selected, 4u);
    EXPECT_EQ(list.first_shown, 4u);
    // One wheel step upwards moves the selection by three rows, from 4 to 1.
    EXPECT_EQ(press(KeyEvent{KeyCode::wheel(true, 0, 0), MOD_NONE}), REDRAW);
    EXPECT_EQ(list.selected, 1u);
    EXPECT_EQ(press(key(KeyTag::Up)), REDRAW);
    // The first Up reaches the heading at row 0 and the second stays there: the selection does not
    // wrap round.
    EXPECT_EQ(press(key(KeyTag::Up)), REDRAW);
    EXPECT_EQ(list.selected, 0u);
    EXPECT_EQ(press(key(KeyTag::Enter)), REDRAW) << "a heading does nothing";
    press(key(KeyTag::Down));
    press(key(KeyTag::Enter));
    press(key(KeyTag::Down));
    press(key(KeyTag::Enter));
    EXPECT_EQ(calls, (std::vector<std::string>{"edit:100", "preview:101"}));

    calls.clear();
    // A digit selects the row of that number and opens it at once, as a preview even for a
    // template. Row 3 is the template with entry 102, which Enter would have opened for editing.
    EXPECT_EQ(press(ch(U'3')), REDRAW);
    EXPECT_EQ(list.selected, 3u);
    // The last row is 8, so 9 matches none. The key is still taken, but no service is called.
    EXPECT_EQ(press(ch(U'9')), REDRAW) << "past the list: nothing";
    EXPECT_EQ(calls, std::vector<std::string>{"preview:102"});
    EXPECT_EQ(press(ch(U'x')), REDRAW) << "every key in the list is taken";
    EXPECT_EQ(press(key(KeyTag::Esc)), REDRAW);
    EXPECT_FALSE(state.role_windows.editor);
    EXPECT_FALSE(list.shown);
}

TEST_F(RoleKeys, TheFilterTakesPrintableCharactersUpToItsLimit)
{
    open_list(3);
    app::RoleTemplatesList& list = state.role_windows.templates;
    EXPECT_EQ(press(ch(U'/')), REDRAW);
    EXPECT_TRUE(list.filter_typing);
    press(ch(U'r'));
    // A letter of two bytes in UTF-8. The Backspace below has to remove it whole, leaving "r" and
    // not half a character.
    press(ch(U'\u044B'));
    press(ch(U'\u200B')); // invisible: dropped
    press(ch(U'\x1b'));
    EXPECT_EQ(list.filter, "r\u044B");
    press(key(KeyTag::Backspace));
    EXPECT_EQ(list.filter, "r");
    // More presses than the limit lets in. The surplus is dropped while the text typed so far
    // stays, and the limit is measured in bytes, as size() counts them.
    for (int i = 0; i < 200; ++i)
        press(ch(U'x'));
    EXPECT_EQ(list.filter.size(), ROLE_FILTER_MAX);
    EXPECT_EQ(press(key(KeyTag::Esc)), REDRAW);
    EXPECT_EQ(list.filter, "");
    EXPECT_TRUE(state.role_windows.editor) << "the first Esc only clears the filter";
    // The first refilter came from '/' itself, before a character was typed, and the last from
    // Esc, after the filter was emptied.
    EXPECT_EQ(calls.front(), "refilter:");
    EXPECT_EQ(calls.back(), "refilter:");
    press(key(KeyTag::Esc));
    EXPECT_FALSE(state.role_windows.editor);
}

// Ctrl+S turns CRLF and lone CR into LF, then either moves on to the preview or refuses with a
// notice. Zero-width characters, BEL and the C1 range count as control characters. Tab and newline
// do not, so text made only of these is refused as empty instead.
TEST_F(RoleKeys, ApplyingChecksTheTextAndPreviewsIt)
{
    struct Case {
        std::string text;
        std::optional<std::string> applied;
        std::string notice;
    };
    const Case cases[] = {
        {"be brief\r\nand kind\ralways", "be brief\nand kind\nalways", ""},
        {"zero\u200Bwidth", std::nullopt, "Role not changed: remove control characters before applying."},
        {"joiner\u200D", std::nullopt, "Role not changed: remove control characters before applying."},
        {"bell\x07", std::nullopt, "Role not changed: remove control characters before applying."},
        {"c1\xC2\x85", std::nullopt, "Role not changed: remove control characters before applying."},
        {"\t\t", std::nullopt, "Role text cannot be empty."},
        {" \n ", std::nullopt, "Role text cannot be empty."},
    };
    for (const Case& c : cases) {
        // The transcript grows with each notice, so without a new state a notice from an earlier
        // case could satisfy the check of a later one.
        state = app::AppState{};
        state.theme.reset.clear();
        open_editor(1, "before");
        state.role_windows.editor->text = c.text;
        EXPECT_EQ(press(ch(U's', MOD_CTRL)), REDRAW);
        // Taken after the key press, because the handler may put a new editor in place of the old
        // one.
        const app::RoleEditor& editor = *state.role_windows.editor;
        if (c.applied) {
            EXPECT_EQ(editor.mode, app::ROLE_EDITOR_PREVIEW) << c.text;
            EXPECT_EQ(editor.text, *c.applied);
            EXPECT_TRUE(state.transcript.empty());
        } else {
            // A refusal leaves the user in the editor with the text exactly as typed, ready to be
            // corrected.
            EXPECT_EQ(editor.mode, 1) << c.text;
            EXPECT_EQ(editor.text, c.text);
            ASSERT_FALSE(state.transcript.empty()) << c.text;
            EXPECT_NE(state.transcript.back().find(c.notice), std::string::npos) << state.transcript.back();
        }
    }
}

// Plain Enter adds a line, while Ctrl+Enter goes to the preview as Ctrl+S does. That step also
// makes "ab\n" the text to return to, so the later Esc drops the 'z' but does not go all the way
// back to the opening "ab".
TEST_F(RoleKeys, EditingKeysChangeTheTextAndEscGoesBackToThePreview)
{
    open_editor(2, "ab");
    EXPECT_EQ(press(key(KeyTag::Enter)), REDRAW);
    EXPECT_EQ(press(ch(U'c')), REDRAW);
    EXPECT_EQ(state.role_windows.editor->text, "ab\nc");
    EXPECT_EQ(press(key(KeyTag::Backspace)), REDRAW);
    EXPECT_EQ(state.role_windows.editor->text, "ab\n");
    EXPECT_EQ(press(key(KeyTag::Enter, MOD_CTRL)), REDRAW);
    EXPECT_EQ(state.role_windows.editor->mode, app::ROLE_EDITOR_PREVIEW);
    EXPECT_EQ(state.role_windows.editor->text, "ab\n");
    EXPECT_EQ(press(ch(U'e')), REDRAW);
    press(ch(U'z'));
    EXPECT_EQ(press(key(KeyTag::Esc)), REDRAW);
    EXPECT_EQ(state.role_windows.editor->mode, app::ROLE_EDITOR_PREVIEW);
    EXPECT_EQ(state.role_windows.editor->text, "ab\n") << "Esc drops the unapplied edit";
}

// The 'a' key assigns the role only once the sheet holds the preview's text, so a role cannot be
// applied before the user could see it. Until then the key is taken and does nothing.
TEST_F(RoleKeys, ThePreviewAssignsOnlyOnceItIsShown)
{
    open_editor(app::ROLE_EDITOR_PREVIEW, "careful reviewer");
    state.sheet.text = "1\n2\n3\n4";
    EXPECT_EQ(press(ch(U'a')), NOTHING);
    EXPECT_EQ(press(ch(U'q')), NOTHING);
    EXPECT_EQ(press(key(KeyTag::PageDown)), REDRAW);
    state.sheet.text = "1\n2\n3\n4\n5";
    EXPECT_EQ(press(ch(U'a')), APPLIED);
    // The editor and the sheet are closed by the key handler, as the recording role_apply touches
    // neither.
    EXPECT_FALSE(state.role_windows.editor);
    EXPECT_FALSE(state.sheet.open);
    EXPECT_EQ(calls, (std::vector<std::string>{"scroll", "apply:careful reviewer"}));

    open_editor(app::ROLE_EDITOR_PREVIEW, "x");
    calls.clear();
    EXPECT_EQ(press(key(KeyTag::Esc)), REDRAW);
    EXPECT_EQ(calls, std::vector<std::string>{"preview-back"});
}

TEST_F(RoleKeys, TheReviewWindowsLetters)
{
    open_review(app::ROLE_REVIEW_READING);
    // The letters are case-sensitive: a capital 'A' does not apply the draft.
    EXPECT_EQ(press(ch(U'A', MOD_SHIFT)), NOTHING);
    EXPECT_EQ(press(ch(U'r')), NOTHING) << "no failed draft";
    // While a draft is in progress, clarifying and accepting are blocked because the proposal may
    // still change. Keeping the old role needs no draft, so 'o' works even now.
    state.role_windows.review->busy = true;
    EXPECT_EQ(press(ch(U'c')), NOTHING);
    EXPECT_EQ(press(ch(U'a')), NOTHING);
    EXPECT_EQ(press(ch(U'o')), APPLIED);
    state.role_windows.review->busy = false;
    // The review is still there after 'o', so 'a' can now apply the proposal.
    EXPECT_EQ(press(ch(U'a')), APPLIED);
    EXPECT_EQ(calls, (std::vector<std::string>{"apply:old role", "apply:new role"}));
    EXPECT_EQ(press(ch(U'x')), NOTHING);
}

// The 'c' key turns the window from reading to typing. From then on letters are text: the 'o' in
// "mo" is typed and does not apply the old role. Enter stores the text in the draft job, returns
// to reading and asks for a new draft.
TEST_F(RoleKeys, AClarificationIsTypedAndSentForANewDraft)
{
    open_review(app::ROLE_REVIEW_READING);
    EXPECT_EQ(press(ch(U'c')), REDRAW);
    EXPECT_NE(state.role_windows.review->mode, app::ROLE_REVIEW_READING);
    EXPECT_EQ(press(key(KeyTag::Enter)), NOTHING) << "an empty clarification is not sent";
    press(ch(U'm'));
    press(ch(U'o'));
    EXPECT_EQ(state.role_windows.review->clarification, "mo");
    EXPECT_EQ(press(key(KeyTag::Left)), NOTHING) << "a move changes no text";
    EXPECT_EQ(press(key(KeyTag::Enter)), REDRAW);
    EXPECT_EQ(state.role_windows.review->mode, app::ROLE_REVIEW_READING);
    EXPECT_EQ(state.role_state.draft_job->clarification, "mo");
    EXPECT_EQ(calls, std::vector<std::string>{"retry"});
}

// Esc has to clear the review, the draft job and the draft text together. A draft text left behind
// would still be offered by 'e' and 'r' in the roles window.
TEST_F(RoleKeys, EscDiscardsTheDraftWithAFlash)
{
    open_review(app::ROLE_REVIEW_READING);
    EXPECT_EQ(press(key(KeyTag::Esc)), REDRAW);
    EXPECT_FALSE(state.role_windows.review);
    EXPECT_FALSE(state.role_state.draft_job);
    EXPECT_FALSE(state.role_state.draft_text);
    EXPECT_FALSE(state.sheet.open);
    EXPECT_EQ(state.flash_text, "Draft discarded. Role unchanged.");
    EXPECT_EQ(state.flash_deadline, now + std::chrono::seconds(4));
}

// Each letter needs something to act on: 'b' a previous role, 'c' and 'e' a role text, 'r' a
// draft. Without it the key is taken and does nothing. Only 'p' works from the start, and with
// Ctrl held it is a different key that goes on to other handlers.
TEST_F(RoleKeys, TheRolesWindowsLetters)
{
    state.sheet.open = true;
    state.sheet.kind = app::SHEET_SESSION_ROLE;
    EXPECT_EQ(press(ch(U'b')), NOTHING);
    EXPECT_EQ(press(ch(U'c')), NOTHING);
    EXPECT_EQ(press(ch(U'e')), NOTHING);
    EXPECT_EQ(press(ch(U'r')), NOTHING);
    EXPECT_EQ(press(key(KeyTag::Down)), NOT_HANDLED) << "scroll keys go on to the overlays";
    EXPECT_EQ(press(ch(U'x')), NOT_HANDLED);
    EXPECT_EQ(press(ch(U'p', MOD_CTRL)), NOT_HANDLED);
    EXPECT_EQ(press(ch(U'p')), REDRAW);

    state.role_state.role_text = "terse";
    state.role_state.previous_role_text = "chatty";
    EXPECT_EQ(press(ch(U'e')), REDRAW);
    EXPECT_EQ(press(ch(U'c')), APPLIED);
    EXPECT_EQ(press(ch(U'b')), REDRAW);
    EXPECT_FALSE(state.sheet.open);
    // Going back closed the window, and its keys work only while the sheet is open.
    state.sheet.open = true;
    state.role_state.draft_text = "drafted";
    // A waiting draft takes precedence over the role in use: 'e' now opens "drafted" although
    // role_text is still "terse".
    EXPECT_EQ(press(ch(U'e')), REDRAW);
    EXPECT_EQ(press(ch(U'r')), REDRAW);
    EXPECT_FALSE(state.sheet.open);
    EXPECT_EQ(calls, (std::vector<std::string>{"templates", "edit-role:terse", "apply:<none>", "back",
                                               "edit-role:drafted", "review"}));
}

TEST_F(RoleKeys, MissingRoleServicesSayTheyAreNotAvailableYet)
{
    // No service is set here, so the handler has to look before it calls one. It answers with a
    // line in the transcript that names what is missing, and with a redraw to show it.
    RoleWindowOps none;
    state.sheet.open = true;
    state.sheet.kind = app::SHEET_SESSION_ROLE;
    EXPECT_EQ(role_window_keys(state, ch(U'p'), none, now).variant, REDRAW);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("the role templates is not available yet"), std::string::npos)
        << state.transcript.back();
}

} // namespace
} // namespace quarnel::keys::role_keys_test
