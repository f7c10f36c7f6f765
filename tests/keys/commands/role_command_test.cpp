// `/role`: which lines are the command, the refusal of control characters, the forms that stage a
// role for the next turn, and the switch back once the worker has applied the changes.
#include <gtest/gtest.h>

#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "app/list_results.h"
#include "keys/commands/role_command.h"
#include "keys/inquiry_outcomes.h"
#include "keys/line_editor.h"
#include "keys/slash_dispatch.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "agent/roles/role_presets.h"
#include "app/role_windows_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <vector>

namespace quarnel::keys {
namespace {

struct RoleCommandLine : ::testing::Test {
    app::AppCtx ctx;
    app::AppState& state = *ctx.state;

    KeyOutcome run(std::string_view text)
    {
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    bool shown(std::string_view text) const
    {
        return std::any_of(state.transcript.begin(), state.transcript.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    KeyOutcome press(console::KeyCode code, uint8_t mods = 0)
    {
        return roles_window_key(state, console::KeyEvent{code, mods});
    }
    void type(std::string_view text)
    {
        for (char c : text)
            press(console::KeyCode::character(static_cast<unsigned char>(c)));
    }
    // What the drawer writes once the sheet is on screen.
    void drawn()
    {
        state.sheet_view.view_width = 80;
        state.sheet_view.height = 20;
    }
    // The worker's answer to a staged change: the role now in effect ("" for none).
    void applied(std::string role) { app::role_draft_ready_apply(ctx, std::move(role)); }
};

TEST(RoleCommandArgument, OnlyTheWordAloneOrBeforeWhiteSpaceIsTheCommand)
{
    const struct {
        const char* line;
        std::optional<std::string_view> argument;
    } cases[] = {
        {"/role", ""},
        {"  /role   ", "  "},
        {"/role x", "x"},
        {"/role -- \n  two", "-- \n  two"},
        {"/roles", std::nullopt},
        {"/rolex y", std::nullopt},
        {"role x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(role_command_argument(c.line), c.argument) << c.line;
}

TEST(RoleCommandArgument, ControlCharactersOtherThanLineFeedsAreRefused)
{
    EXPECT_TRUE(role_text_plain("two\nlines"));
    EXPECT_TRUE(role_text_plain("caf\xc3\xa9"));
    for (const char* text : {"a\tb", "a\rb", "a\x7f", "a\xc2\x85", "a\xe2\x80\xae", "a\xef\xbb\xbf", "a\xff"})
        EXPECT_FALSE(role_text_plain(text)) << text;
}

TEST_F(RoleCommandLine, ATabRefusesTheWholeLineAndStagesNothing)
{
    const KeyOutcome out = run("/role -- a\tb");
    EXPECT_NE(out.variant, OUTCOME_ROLE_STAGE);
    EXPECT_TRUE(shown(ROLE_CHARS_REFUSED));
    EXPECT_EQ(state.role_state.drafts_pending, 0u);
}

TEST_F(RoleCommandLine, TheLiteralFormKeepsItsLinesAndNamesTheFirst)
{
    const KeyOutcome out = run("/role --  Lead\nreview every diff");
    ASSERT_EQ(out.variant, OUTCOME_ROLE_STAGE);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0], " Lead\nreview every diff");
    EXPECT_TRUE(shown("role:  Lead \xe2\x80\x94 from the next turn"));
    EXPECT_EQ(state.role_state.drafts_pending, 1u);

    const KeyOutcome cleared = run("/role --clear");
    ASSERT_EQ(cleared.variant, OUTCOME_ROLE_STAGE);
    EXPECT_TRUE(cleared.texts.empty());
    EXPECT_TRUE(shown(ROLE_CLEARED_NEXT));
}

TEST_F(RoleCommandLine, ALongFirstLineIsCutInTheNotice)
{
    run("/role -- " + std::string(80, 'r'));
    EXPECT_TRUE(shown(std::string(59, 'r') + "\xe2\x80\xa6"));
    EXPECT_FALSE(shown(std::string(61, 'r')));
}

TEST_F(RoleCommandLine, SwitchingBackStagesTheRoleBeforeTheLastChange)
{
    EXPECT_NE(run("/role --prev").variant, OUTCOME_ROLE_STAGE);
    EXPECT_TRUE(shown(ROLE_NO_PREVIOUS));

    run("/role -- B");
    applied("B");
    run("/role -- A");
    applied("A");
    EXPECT_EQ(state.role_state.role_text, "A");
    const KeyOutcome back = run("/role -");
    ASSERT_EQ(back.variant, OUTCOME_ROLE_STAGE);
    EXPECT_EQ(back.texts, std::vector<std::string>{"B"});
}

TEST_F(RoleCommandLine, SwitchingBackBeforeTheTurnUndoesTheStagedChange)
{
    run("/role -- B");
    applied("B");
    run("/role -- A");
    const KeyOutcome back = run("/role --prev");
    ASSERT_EQ(back.variant, OUTCOME_ROLE_STAGE);
    EXPECT_EQ(back.texts, std::vector<std::string>{"B"});
    applied("A");
    applied("B");
    // The role did not change over the batch: B stays in effect, nothing new to go back to.
    EXPECT_EQ(state.role_state.role_text, "B");
    EXPECT_EQ(state.role_state.drafts_pending, 0u);
}

TEST_F(RoleCommandLine, TheWindowShowsTheStagedRoleAndItsLetters)
{
    run("/role -- Reviewer");
    run("/role");
    ASSERT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::SessionRole));
    std::string body;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        body += entry.text + "\n";
    EXPECT_NE(body.find("now: none"), std::string::npos) << body;
    EXPECT_NE(body.find("next turn:\nReviewer"), std::string::npos) << body;
    EXPECT_NE(state.sheet_view.hint.find("c clear"), std::string::npos) << state.sheet_view.hint;

    const KeyOutcome cleared = roles_window_key(state, console::KeyEvent{console::KeyCode::character('c'), 0});
    ASSERT_EQ(cleared.variant, OUTCOME_ROLE_STAGE);
    EXPECT_TRUE(cleared.texts.empty());
    EXPECT_EQ(roles_window_key(state, console::KeyEvent{console::KeyCode::character('z'), 0}).variant,
              OUTCOME_NOT_HANDLED);
}

TEST_F(RoleCommandLine, PresetSlugsAreCheckedBeforeAnyWindow)
{
    const struct {
        const char* line;
        std::string_view notice;
    } cases[] = {
        {"/role --preset", ROLE_SLUG_MISSING},
        {"/role --preset Architect", ROLE_SLUG_INVALID},
        {"/role --preset -x", ROLE_SLUG_INVALID},
        {"/role --preset a--b", ROLE_SLUG_INVALID},
        {"/role --clear now", "Role not changed: use /role --presets"},
        {"/role --what", "Role not changed: use /role --presets"},
    };
    for (const auto& c : cases) {
        app::AppCtx fresh;
        ASSERT_TRUE(slash_dispatch(*fresh.state, c.line).has_value());
        EXPECT_TRUE(std::any_of(fresh.state->transcript.begin(), fresh.state->transcript.end(),
                                [&](const std::string& line) { return line.find(c.notice) != std::string::npos; }))
            << c.line;
    }
}

std::string sheet_body(const app::SheetState& sheet)
{
    std::string body;
    for (const app::SheetEntry& entry : sheet.entries)
        body += entry.text + "\n";
    return body;
}

TEST_F(RoleCommandLine, TheRecentRolesFollowOnlyTheLastOpeningsLoad)
{
    const KeyOutcome first = run("/role --history");
    ASSERT_EQ(first.variant, OUTCOME_ROLE_STAGE);
    ASSERT_EQ(first.numbers.size(), 1u);
    EXPECT_TRUE(first.texts.empty());
    const KeyOutcome second = run("/role --history");
    ASSERT_EQ(second.numbers.size(), 1u);
    ASSERT_NE(first.numbers[0], second.numbers[0]);
    EXPECT_NE(sheet_body(state.sheet_view).find("Loading custom role files"), std::string::npos);

    // The first opening's answer comes late: it is dropped.
    session::AppEventRolePresetsLoaded stale;
    stale.generation = uint64_t(first.numbers[0]);
    stale.recent = {{"", "Stale role", "", "recent"}};
    role_choices_loaded(state, std::move(stale));
    EXPECT_EQ(sheet_body(state.sheet_view).find("Stale role"), std::string::npos) << sheet_body(state.sheet_view);

    session::AppEventRolePresetsLoaded loaded;
    loaded.generation = uint64_t(second.numbers[0]);
    loaded.recent = {{"architect", "Architect text", "", "recent"}, {"gone", "Kept text\nmore", "", "saved"}};
    role_choices_loaded(state, std::move(loaded));
    const std::string body = sheet_body(state.sheet_view);
    EXPECT_EQ(body.find("Loading"), std::string::npos) << body;
    // Recent roles carry no digit: the digits stand for templates. Names and tags stand in
    // columns as wide as their widest entry.
    EXPECT_NE(body.find("\xE2\x80\xBA     architect  [recent]  Architect text\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\n      gone       [saved]   Kept text\n"), std::string::npos) << body;
    EXPECT_EQ(state.sheet_view.title, "recent roles");
    EXPECT_EQ(state.sheet_view.position, "1/2");

    // The saved one previewed; a there stages its whole text once the preview is drawn.
    press(console::KeyCode::plain(console::KeyTag::Down));
    press(console::KeyCode::plain(console::KeyTag::Enter));
    EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    EXPECT_EQ(state.sheet_view.title, "gone \xC2\xB7 [saved]");
    drawn();
    const KeyOutcome staged = press(console::KeyCode::character('a'));
    ASSERT_EQ(staged.variant, OUTCOME_ROLE_STAGE);
    EXPECT_EQ(staged.texts, std::vector<std::string>{"Kept text\nmore"});
    EXPECT_TRUE(staged.numbers.empty());
}

TEST_F(RoleCommandLine, AnEmptyHistorySaysSoAndTheTemplatesListTheBuiltIns)
{
    const KeyOutcome history = run("/role --history");
    session::AppEventRolePresetsLoaded none;
    none.generation = uint64_t(history.numbers[0]);
    role_choices_loaded(state, std::move(none));
    EXPECT_NE(sheet_body(state.sheet_view).find("no recent roles yet"), std::string::npos);

    const KeyOutcome templates = run("/role --presets");
    session::AppEventRolePresetsLoaded loaded;
    loaded.generation = uint64_t(templates.numbers[0]);
    for (int i = 0; i < 7; ++i)
        loaded.recent.push_back({"", "Typed " + std::to_string(i), "", "recent"});
    loaded.files = {{"deploy", "Deploy duties", "", "project"}};
    role_choices_loaded(state, std::move(loaded));
    const std::string body = sheet_body(state.sheet_view);
    EXPECT_EQ(state.sheet_view.title.rfind("role templates", 0), 0u) << state.sheet_view.title;
    // At most five recent roles above the templates, then the built-ins and the role files.
    EXPECT_NE(body.find("Typed 4"), std::string::npos) << body;
    EXPECT_EQ(body.find("Typed 5"), std::string::npos) << body;
    EXPECT_NE(body.find("architect     [built-in]  Change architect"), std::string::npos) << body;
    EXPECT_NE(body.find("deploy        [project]   Deploy duties"), std::string::npos) << body;
}

TEST(RoleListFilter, WordsMatchByNameTitleOrTextAndRankByWhere)
{
    const app::RoleChoice architect{"architect", "built-in", "Change architect\nWrite the plan first.",
                                    "\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBA\xD1\x82\xD0\xBE\xD1\x80", false};
    const struct {
        const char* filter;
        std::optional<uint8_t> tier;
    } cases[] = {
        {"arch", 0},          // in the name, at its start
        {"ARCH", 0},          // case folded
        {"tect", 1},          // in the name, not at its start
        {"change", 1},        // in the title
        {"arch plan", 2},     // one word only in the text
        {"arch nowhere", std::nullopt},
        // The other language's title, Cyrillic folded.
        {"\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD1\x82\xD0\xB5\xD0\xBA\xD1\x82\xD0\xBE\xD1\x80", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(role_row_match(architect, c.filter), c.tier) << c.filter;
}

TEST(RoleListFilter, TheBetterTierComesFirstAndHistoryRowsAreCapped)
{
    app::RoleChoiceList list;
    for (int i = 0; i < 8; ++i)
        list.rows.push_back({"", "recent", "Recent duty " + std::to_string(i), "", true});
    list.rows.push_back({"reviewer", "built-in", "Review code\nLook for faults.", "", false});
    list.rows.push_back({"writer", "project", "Write docs\nreview wording.", "", false});
    list.rows.push_back({"architect", "built-in", "Plan\nThe shape.", "", false});

    role_choice_rows_rebuild(list);
    EXPECT_EQ(list.visible, (std::vector<size_t>{0, 1, 2, 3, 4, 8, 9, 10}));
    list.history = true;
    role_choice_rows_rebuild(list);
    EXPECT_EQ(list.visible, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    list.history = false;

    // "review": the name of one row (tier 0), the text of another (tier 2); no recent row matches.
    list.filter = " review ";
    role_choice_rows_rebuild(list);
    EXPECT_EQ(list.visible, (std::vector<size_t>{8, 9}));
    // A word every recent row holds: all of them, before the templates of their tier.
    list.filter = "duty";
    role_choice_rows_rebuild(list);
    EXPECT_EQ(list.visible, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The whole text of the sheet's lines.
std::string sheet_text(const app::SheetState& sheet)
{
    std::string body = sheet.title + "\n";
    for (const app::SheetEntry& entry : sheet.entries)
        body += entry.text + "\n";
    return body + sheet.hint + "\n";
}

TEST_F(RoleCommandLine, TheFilterNarrowsTheListAndAPreviewIsAssignedWithA)
{
    const KeyOutcome opened = run("/role --presets");
    ASSERT_EQ(opened.numbers.size(), 1u);
    press(console::KeyCode::character('/'));
    EXPECT_NE(sheet_text(state.sheet_view).find("/ \xE2\x96\x8F"), std::string::npos) << sheet_text(state.sheet_view);
    // Digits go into the filter while it has the focus.
    type("archi");
    const std::string body = sheet_text(state.sheet_view);
    EXPECT_NE(body.find("/ archi\xE2\x96\x8F"), std::string::npos) << body;
    EXPECT_NE(body.find("architect  [built-in]  Change architect"), std::string::npos) << body;
    EXPECT_NE(body.find("type to filter \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter preview \xC2\xB7 Esc clear"),
              std::string::npos)
        << body;
    EXPECT_EQ(state.sheet_view.title, "role templates") << body;
    EXPECT_EQ(state.sheet_view.position, "1/" + std::to_string(state.role_windows->choices.visible.size())) << body;

    // Enter previews the row; a does nothing until the preview has been drawn.
    press(console::KeyCode::plain(console::KeyTag::Enter));
    ASSERT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    EXPECT_EQ(state.sheet_view.title, "architect \xC2\xB7 [built-in]");
    EXPECT_NE(sheet_text(state.sheet_view).find("now: none"), std::string::npos);
    EXPECT_NE(sheet_text(state.sheet_view).find("a assign \xC2\xB7 e edit"), std::string::npos);
    EXPECT_EQ(press(console::KeyCode::character('a')).variant, OUTCOME_NOTHING);
    EXPECT_TRUE(state.sheet_view.open);

    // Esc goes back to the list with the row still selected and the filter kept.
    press(console::KeyCode::plain(console::KeyTag::Esc));
    ASSERT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent));
    const app::RoleChoiceList& list = state.role_windows->choices;
    ASSERT_LT(list.selected, list.visible.size());
    EXPECT_EQ(list.rows[list.visible[list.selected]].name, "architect");
    // Esc clears the filter first, then closes.
    press(console::KeyCode::plain(console::KeyTag::Esc));
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        EXPECT_FALSE(entry.text.starts_with("/ ")) << entry.text;
    EXPECT_EQ(press(console::KeyCode::plain(console::KeyTag::Esc)).variant, OUTCOME_NOT_HANDLED);

    // 1 picks the first template; a stages its text.
    press(console::KeyCode::character('1'));
    EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    drawn();
    const KeyOutcome staged = press(console::KeyCode::character('a'));
    ASSERT_EQ(staged.variant, OUTCOME_ROLE_STAGE);
    ASSERT_EQ(staged.texts.size(), 1u);
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_FALSE(staged.texts[0].empty());
}

TEST_F(RoleCommandLine, TheListDropsItsTagsThenItsFirstLinesWhenTheWindowIsNarrowAndMarksTheRoleInForce)
{
    const KeyOutcome opened = run("/role --history");
    session::AppEventRolePresetsLoaded loaded;
    loaded.generation = uint64_t(opened.numbers[0]);
    loaded.recent = {{"reviewer", "Skeptical reviewer\nLook for faults.", "", "recent"},
                     {"sre", "Live ops\nKeep it up.", "", "saved"}};
    role_choices_loaded(state, std::move(loaded));
    state.role_state.role_text = "Live ops\nKeep it up.";
    // Names 8 wide, tags 8, first lines 18: all three need 38 cells and 10 more for the frame.
    const struct {
        uint16_t cols;
        const char* first;
        const char* second;
    } cases[] = {
        {48, "\xE2\x80\xBA     reviewer  [recent]  Skeptical reviewer", "  \xE2\x97\x8F sre       [saved]   Live ops"},
        {47, "\xE2\x80\xBA     reviewer  Skeptical reviewer", "  \xE2\x97\x8F sre       Live ops"},
        {38, "\xE2\x80\xBA     reviewer  Skeptical reviewer", "  \xE2\x97\x8F sre       Live ops"},
        {37, "\xE2\x80\xBA     reviewer", "  \xE2\x97\x8F sre"},
    };
    for (const auto& c : cases) {
        state.term_cols = c.cols;
        press(console::KeyCode::plain(console::KeyTag::Up));
        const std::vector<app::SheetEntry>& entries = state.sheet_view.entries;
        ASSERT_EQ(entries.size(), 2u) << c.cols;
        EXPECT_EQ(entries[0].text, c.first) << c.cols;
        EXPECT_EQ(entries[1].text, std::string("  ") + c.second) << c.cols;
    }
    EXPECT_EQ(state.sheet_view.hint,
              "\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 Enter preview \xC2\xB7 1-9,0 quick \xC2\xB7 / find \xC2\xB7 Esc close");

    // A filter that hides every row says so. The filter is drawn in the prompt's colour while it
    // is typed, dim once it is kept.
    press(console::KeyCode::character('/'));
    type("nowhere");
    EXPECT_NE(sheet_text(state.sheet_view).find("\nno matching roles\n"), std::string::npos) << sheet_text(state.sheet_view);
    ASSERT_FALSE(state.sheet_view.entries.empty());
    EXPECT_EQ(state.sheet_view.entries[0].role, 3);
    for (int i = 0; i < 7; ++i)
        press(console::KeyCode::plain(console::KeyTag::Backspace));
    type("rev");
    press(console::KeyCode::plain(console::KeyTag::Enter));
    press(console::KeyCode::plain(console::KeyTag::Esc));
    ASSERT_FALSE(state.sheet_view.entries.empty());
    EXPECT_EQ(state.sheet_view.entries[0].text, "/ rev");
    EXPECT_EQ(state.sheet_view.entries[0].role, 6);
}

TEST_F(RoleCommandLine, TheEditorChangesTheTextBeforeItIsAssigned)
{
    run("/role --preset architect");
    ASSERT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    press(console::KeyCode::character('e'));
    EXPECT_EQ(state.sheet_view.title, "architect \xC2\xB7 edit role");
    EXPECT_NE(sheet_text(state.sheet_view).find("Ctrl+S done \xC2\xB7 Enter newline \xC2\xB7 Esc cancel edit"),
              std::string::npos);

    // Esc drops the changes.
    type("XYZ");
    EXPECT_NE(sheet_text(state.sheet_view).find("XYZ\xE2\x96\x8F"), std::string::npos) << sheet_text(state.sheet_view);
    press(console::KeyCode::plain(console::KeyTag::Esc));
    EXPECT_EQ(state.sheet_view.title, "architect \xC2\xB7 [built-in]");
    EXPECT_EQ(sheet_text(state.sheet_view).find("XYZ"), std::string::npos);

    // A whole new text: everything removed, two lines typed, Ctrl+S back to the preview.
    press(console::KeyCode::character('e'));
    for (int i = 0; i < 4000 && !state.role_windows->template_view->editor.text.empty(); ++i)
        press(console::KeyCode::plain(console::KeyTag::Backspace));
    ASSERT_TRUE(state.role_windows->template_view->editor.text.empty());
    press(console::KeyCode::character('s'), console::MOD_CTRL);
    EXPECT_TRUE(shown("Role text cannot be empty.")) << sheet_text(state.sheet_view);
    EXPECT_EQ(state.sheet_view.title, "architect \xC2\xB7 edit role");
    type("Guard");
    press(console::KeyCode::plain(console::KeyTag::Enter));
    type("the gate");
    EXPECT_TRUE(role_template_paste(state, "x\x1b[31m")); // refused, but taken
    EXPECT_TRUE(shown("Role not changed: pasted text contains control characters."));
    EXPECT_TRUE(role_template_paste(state, "!\r\nend"));
    press(console::KeyCode::character('s'), console::MOD_CTRL);
    EXPECT_EQ(state.sheet_view.title, "architect \xC2\xB7 [built-in]");
    drawn();
    const KeyOutcome staged = press(console::KeyCode::character('a'));
    ASSERT_EQ(staged.variant, OUTCOME_ROLE_STAGE);
    EXPECT_EQ(staged.texts, std::vector<std::string>{"Guard\nthe gate!\nend"});
}

// The editor applies with Ctrl+Enter as with Ctrl+S; Enter without Ctrl, Shift+Enter and
// Alt+Enter among them, breaks the line.
TEST_F(RoleCommandLine, CtrlEnterAppliesTheEditedTextAndOtherEntersBreakTheLine)
{
    struct Case {
        uint8_t mods;
        bool applies;
    };
    const Case cases[] = {
        {console::MOD_NONE, false},
        {console::MOD_SHIFT, false},
        {console::MOD_ALT, false},
        {console::MOD_CTRL, true},
        {uint8_t(console::MOD_CTRL | console::MOD_SHIFT), true},
    };
    for (const Case& c : cases) {
        run("/role --preset architect");
        press(console::KeyCode::character('e'));
        ASSERT_TRUE(state.role_windows->template_view && state.role_windows->template_view->editing);
        line_editor_replace_text(state.role_windows->template_view->editor, "Guard");
        press(console::KeyCode::plain(console::KeyTag::Enter), c.mods);
        const app::RoleTemplateView& view = *state.role_windows->template_view;
        EXPECT_EQ(!view.editing, c.applies) << int(c.mods);
        EXPECT_EQ(view.editor.text, c.applies ? "Guard" : "Guard\n") << int(c.mods);
        EXPECT_EQ(state.sheet_view.title, c.applies ? "architect \xC2\xB7 [built-in]" : "architect \xC2\xB7 edit role")
            << int(c.mods);
        if (c.applies) {
            drawn();
            const KeyOutcome staged = press(console::KeyCode::character('a'));
            ASSERT_EQ(staged.variant, OUTCOME_ROLE_STAGE);
            EXPECT_EQ(staged.texts, std::vector<std::string>{"Guard"});
        }
        state.role_windows->template_view.reset();
        state.sheet_view.open = false;
    }
}

// A text the editor refuses is told as an error, whether applied or pasted.
TEST_F(RoleCommandLine, TheEditorsRefusalsAreErrorNotices)
{
    state.theme.reset.clear();
    state.theme.styles[app::STYLE_WARNING] = "<w>";
    run("/role --preset architect");
    press(console::KeyCode::character('e'));
    line_editor_replace_text(state.role_windows->template_view->editor, "  \n  ");
    press(console::KeyCode::plain(console::KeyTag::Enter), console::MOD_CTRL);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_TRUE(state.transcript.back().starts_with("<w>Role text cannot be empty.")) << state.transcript.back();
    line_editor_replace_text(state.role_windows->template_view->editor, "zero\xE2\x80\x8Bwidth");
    press(console::KeyCode::character('s'), console::MOD_CTRL);
    EXPECT_TRUE(state.transcript.back().starts_with("<w>Role not changed: remove control characters before applying."))
        << state.transcript.back();
    EXPECT_TRUE(state.role_windows->template_view->editing);
    EXPECT_TRUE(role_template_paste(state, "bell\x07"));
    EXPECT_TRUE(state.transcript.back().starts_with("<w>Role not changed: pasted text contains control characters."))
        << state.transcript.back();
}

// In the templates list the moving keys move the selection within the rows, and a key the list
// has no use for stays in it: the list is neither closed nor searched, and the prompt gets nothing.
TEST_F(RoleCommandLine, TheTemplatesListMovesByPageToTheEndsAndByTheWheel)
{
    run("/role --presets");
    const app::RoleChoiceList& list = state.role_windows->choices;
    const size_t count = list.visible.size();
    ASSERT_GE(count, 8u);
    state.sheet_view.body_rows = 3;
    struct Step {
        console::KeyTag tag;
        size_t want;
    };
    const Step steps[] = {
        {console::KeyTag::End, count - 1},    {console::KeyTag::Down, count - 1},
        {console::KeyTag::PageUp, count - 4}, {console::KeyTag::ScrollUp, count - 7},
        {console::KeyTag::Home, 0},           {console::KeyTag::Up, 0},
        {console::KeyTag::PageDown, 3},       {console::KeyTag::ScrollDown, 6},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(press(console::KeyCode::plain(step.tag)).variant, OUTCOME_REDRAW) << int(step.tag);
        EXPECT_EQ(list.selected, step.want) << int(step.tag);
        EXPECT_EQ(state.sheet_view.position, std::to_string(step.want + 1) + "/" + std::to_string(count))
            << state.sheet_view.position;
    }
    const console::KeyCode idle[] = {console::KeyCode::character('q'), console::KeyCode::character('x'),
                                     console::KeyCode::plain(console::KeyTag::Tab),
                                     console::KeyCode::plain(console::KeyTag::Left)};
    for (const console::KeyCode& code : idle) {
        EXPECT_EQ(press(code).variant, OUTCOME_REDRAW);
        EXPECT_TRUE(state.sheet_view.open);
        EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent));
        EXPECT_FALSE(state.sheet_view.find_typing);
        EXPECT_EQ(list.selected, 6u);
    }
    EXPECT_EQ(press(console::KeyCode::character('c'), console::MOD_CTRL).variant, OUTCOME_NOT_HANDLED);
}

// The preview takes a, e, Esc and the scroll keys; every other key does nothing, so that it
// neither closes the preview nor reaches the prompt.
TEST_F(RoleCommandLine, ThePreviewIgnoresTheKeysItHasNoUseFor)
{
    run("/role --preset architect");
    drawn();
    const console::KeyCode idle[] = {console::KeyCode::plain(console::KeyTag::Enter),
                                     console::KeyCode::plain(console::KeyTag::Tab),
                                     console::KeyCode::character('q'), console::KeyCode::character('x'),
                                     console::KeyCode::plain(console::KeyTag::Right)};
    for (const console::KeyCode& code : idle) {
        EXPECT_EQ(press(code).variant, OUTCOME_NOTHING);
        EXPECT_TRUE(state.sheet_view.open);
        EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
        EXPECT_FALSE(state.sheet_view.find_typing);
    }
    EXPECT_EQ(press(console::KeyCode::character('a'), console::MOD_SHIFT).variant, OUTCOME_NOTHING);
    // The scroll keys go on to the overlay's scrolling, Ctrl+C to the interrupt.
    EXPECT_EQ(press(console::KeyCode::plain(console::KeyTag::PageDown)).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(press(console::KeyCode::plain(console::KeyTag::ScrollDown)).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(press(console::KeyCode::character('c'), console::MOD_CTRL).variant, OUTCOME_NOT_HANDLED);
    EXPECT_TRUE(state.role_windows->template_view.has_value());
}

// A paste into the templates list goes to its filter while the filter is typed: line breaks and
// tabs become one space, never at the start or after a space, control and invisible characters
// go, and the filter keeps at most 120 characters. Outside the filter, and in the preview, the
// paste is taken and dropped.
TEST_F(RoleCommandLine, APasteIntoTheTemplatesListGoesToItsFilter)
{
    struct Case {
        std::string_view typed;
        std::string pasted;
        std::string want;
    };
    const Case cases[] = {
        {"", "archi", "archi"},
        {"", "\n\tarchi\r\n\ntect", "archi tect"},
        {"ar", " chi\t\tx", "ar chi x"},
        {"", "zero\xE2\x80\x8Bwidth\x07!", "zerowidth!"},
        {"", std::string(200, 'w'), std::string(120, 'w')},
        {"abc", std::string(200, 'w'), "abc" + std::string(117, 'w')},
        {"", "\xD0\xB4" + std::string(130, 'y'), "\xD0\xB4" + std::string(119, 'y')},
    };
    for (const Case& c : cases) {
        run("/role --presets");
        press(console::KeyCode::character('/'));
        type(c.typed);
        EXPECT_TRUE(role_template_paste(state, c.pasted));
        const app::RoleChoiceList& list = state.role_windows->choices;
        EXPECT_EQ(list.filter, c.want) << c.pasted;
        EXPECT_LE(list.selected, list.visible.empty() ? 0 : list.visible.size() - 1);
        EXPECT_TRUE(state.input.text.empty());
        state.sheet_view.open = false;
    }

    // The filter narrows the list as typing does.
    run("/role --presets");
    press(console::KeyCode::character('/'));
    EXPECT_TRUE(role_template_paste(state, "archi"));
    EXPECT_NE(sheet_text(state.sheet_view).find("/ archi\xE2\x96\x8F"), std::string::npos) << sheet_text(state.sheet_view);
    EXPECT_NE(sheet_text(state.sheet_view).find("architect  [built-in]"), std::string::npos) << sheet_text(state.sheet_view);
    EXPECT_EQ(state.sheet_view.position, "1/1") << state.sheet_view.position;
    state.sheet_view.open = false;

    // Without the filter's focus the list drops it; so does the preview.
    run("/role --presets");
    EXPECT_TRUE(role_template_paste(state, "archi"));
    EXPECT_TRUE(state.role_windows->choices.filter.empty());
    press(console::KeyCode::character('1'));
    ASSERT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    EXPECT_TRUE(role_template_paste(state, "archi"));
    EXPECT_EQ(sheet_text(state.sheet_view).find("archi\n"), std::string::npos);
    EXPECT_FALSE(state.role_windows->template_view->editing);
}

TEST_F(RoleCommandLine, AnOwnRoleFileIsPreviewedOnceLoadedAndAnUnknownNameIsTold)
{
    const struct {
        const char* line;
        const char* title;  // none: the notice
    } cases[] = {
        {"/role --preset deploy", "deploy \xC2\xB7 [project]"},
        {"/role --preset nowhere", nullptr},
    };
    for (const auto& c : cases) {
        app::AppCtx fresh;
        app::AppState& st = *fresh.state;
        const std::optional<KeyOutcome> out = slash_dispatch(st, c.line);
        ASSERT_TRUE(out && out->numbers.size() == 1) << c.line;
        EXPECT_EQ(st.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent)) << c.line;
        session::AppEventRolePresetsLoaded loaded;
        loaded.generation = uint64_t(out->numbers[0]);
        loaded.files = {{"deploy", "Deploy duties", "", "project"}};
        role_choices_loaded(st, std::move(loaded));
        if (c.title) {
            EXPECT_EQ(st.sheet_view.title, c.title) << c.line;
        } else {
            EXPECT_EQ(st.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent));
            EXPECT_TRUE(std::any_of(st.transcript.begin(), st.transcript.end(), [](const std::string& line) {
                return line.find("Role template `nowhere` was not found; pick one from the list.") != std::string::npos;
            }));
        }
    }
}

TEST_F(RoleCommandLine, EInTheRoleWindowEditsTheRoleShown)
{
    run("/role -- You review code.");
    run("/role");
    press(console::KeyCode::character('e'));
    EXPECT_EQ(state.sheet_view.title, "your text \xC2\xB7 edit role");
    type(" Slowly.");
    press(console::KeyCode::character('s'), console::MOD_CTRL);
    EXPECT_EQ(state.sheet_view.title, "your text");
    drawn();
    EXPECT_EQ(press(console::KeyCode::character('a')).texts, std::vector<std::string>{"You review code. Slowly."});
}

TEST_F(RoleCommandLine, TheListOpensOnTheTemplateOfTheRoleInEffect)
{
    agent::role_presets_ensure_loaded();
    const std::span<const agent::RolePreset> presets = agent::role_presets();
    ASSERT_GE(presets.size(), 2u);
    const std::string second = agent::role_preset_text(presets[1], agent::RoleLanguage::English);
    const struct {
        std::string role;
        std::string selected;
    } cases[] = {
        {"\r\n" + second + "\n", presets[1].slug}, // compared with its line breaks and ends made plain
        {"You review code.", presets[0].slug},     // no template: the first one
    };
    for (const auto& c : cases) {
        run("/role -- " + c.role);
        applied(c.role);
        run("/role --presets");
        const app::RoleChoiceList& list = state.role_windows->choices;
        ASSERT_LT(list.selected, list.visible.size());
        EXPECT_EQ(list.rows[list.visible[list.selected]].name, c.selected) << c.role;
    }
}

TEST_F(RoleCommandLine, APressOnAListRowPreviewsItAndOtherLinesDoNothing)
{
    const KeyOutcome opened = run("/role --presets");
    app::SheetState& sheet = state.sheet_view;
    // What the drawer leaves: one row an entry, the list from its top.
    const auto drawn_rows = [&] {
        sheet.row_counts.assign(sheet.entries.size(), 1);
        sheet.body_rows = 20;
        sheet.first_row = 0;
    };
    drawn_rows();
    // Line 1 is the loading note while the role files are read.
    EXPECT_EQ(role_list_press(state, 1)->variant, OUTCOME_NOTHING);
    session::AppEventRolePresetsLoaded loaded;
    loaded.generation = uint64_t(opened.numbers[0]);
    role_choices_loaded(state, std::move(loaded));
    drawn_rows();
    const app::RoleChoiceList& list = state.role_windows->choices;
    ASSERT_GE(list.visible.size(), 2u);
    const std::string second = list.rows[list.visible[1]].name;
    for (uint64_t line : {0u, 21u, 400u})
        EXPECT_EQ(role_list_press(state, line)->variant, OUTCOME_NOTHING) << line;
    EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplateRecent));
    // With the list scrolled by one row, line 1 shows the second row.
    sheet.first_row = 1;
    ASSERT_EQ(role_list_press(state, 1)->variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.sheet_view.title, second + " \xC2\xB7 [built-in]");
    // Without the list open the press is not the list's.
    EXPECT_FALSE(role_list_press(state, 1));
}

// The review's letters by the draft's state: while the job runs only o and Esc act; a failed
// draft offers r; a ready one a and c. A late answer for an older job number is dropped.
TEST_F(RoleCommandLine, TheReviewsLettersFollowTheDraftsState)
{
    state.current_model = "m";
    state.current_account = "openai";
    app::app_hooks(ctx).role_review_window = role_review_window;
    const auto draft_answer = [&](uint64_t job, uint8_t kind, std::string text) {
        app::role_drafting_apply(ctx, session::AppEventRoleDrafting{"", std::move(text), job, kind},
                                 std::chrono::steady_clock::now());
    };
    const auto review_shown = [&] {
        return app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole);
    };
    KeyOutcome started = run("/role a careful reviewer");
    ASSERT_EQ(started.numbers, (std::vector<int64_t>{1, ROLE_EFFECT_DRAFT}));
    ASSERT_TRUE(review_shown());
    EXPECT_EQ(state.sheet_view.hint, "o use original \xC2\xB7 Esc discard");
    EXPECT_EQ(state.role_state.draft_job->model_label, "m@openai");
    // In flight: a, c and r do nothing.
    for (char32_t letter : {U'a', U'c', U'r'}) {
        press(console::KeyCode::character(letter));
        EXPECT_EQ(state.role_state.drafts_pending, 0u);
        EXPECT_FALSE(state.role_state.draft_job->clarify);
    }
    draft_answer(1, 1, "timed out");
    EXPECT_EQ(state.sheet_view.hint, "r retry \xC2\xB7 o use original \xC2\xB7 Esc discard");
    const std::shared_ptr<std::atomic<bool>> first = state.role_state.draft_job->cancel;
    // r: a new job number and flag; the old job's late answer is dropped.
    KeyOutcome retried = press(console::KeyCode::character(U'r'));
    EXPECT_EQ(retried.numbers, (std::vector<int64_t>{2, ROLE_EFFECT_DRAFT}));
    EXPECT_NE(state.role_state.draft_job->cancel, first);
    draft_answer(1, 0, "Old\nlate");
    EXPECT_FALSE(state.role_state.draft_job->proposal);
    draft_answer(2, 0, "Reviewer\nRead diffs.");
    EXPECT_EQ(state.sheet_view.hint, "a accept \xC2\xB7 c clarify \xC2\xB7 o use original \xC2\xB7 Esc discard");
    // c, then spaces alone: Enter sends nothing and the editor stays.
    press(console::KeyCode::character(U'c'));
    type("  ");
    EXPECT_EQ(press(console::KeyCode::plain(console::KeyTag::Enter)).numbers, std::vector<int64_t>{});
    ASSERT_TRUE(state.role_state.draft_job->clarify);
    press(console::KeyCode::plain(console::KeyTag::Esc));
    EXPECT_FALSE(state.role_state.draft_job->clarify);
    EXPECT_TRUE(review_shown());
    // a stages the proposal and ends the draft.
    press(console::KeyCode::character(U'a'));
    EXPECT_FALSE(state.role_state.draft_job);
    EXPECT_FALSE(review_shown());
    EXPECT_EQ(state.role_state.draft_request, std::optional<std::string>("Reviewer\nRead diffs."));

    // Esc discards: the running job is told to stop and a later answer finds no draft.
    run("/role someone else");
    const std::shared_ptr<std::atomic<bool>> running = state.role_state.draft_job->cancel;
    press(console::KeyCode::plain(console::KeyTag::Esc));
    EXPECT_TRUE(running->load());
    EXPECT_FALSE(state.role_state.draft_job);
    EXPECT_EQ(state.flash_text, "Draft discarded. Role unchanged.");
    draft_answer(3, 0, "Someone\nelse");
    EXPECT_FALSE(state.role_state.draft_job);
}

// A paste into the review's clarification arrives whole, its line ends made line feeds.
TEST_F(RoleCommandLine, APasteIntoTheClarificationArrivesWhole)
{
    app::app_hooks(ctx).role_review_window = role_review_window;
    run("/role a careful reviewer");
    app::role_drafting_apply(ctx, session::AppEventRoleDrafting{"", "Reviewer\nRead diffs.", 1, 0},
                             std::chrono::steady_clock::now());
    press(console::KeyCode::character('c'));
    ASSERT_TRUE(state.role_state.draft_job && state.role_state.draft_job->clarify);
    const std::string long_line(300, 'w');
    EXPECT_TRUE(role_template_paste(state, "name the risky lines\r\n" + long_line + "\rend"));
    EXPECT_EQ(state.role_state.draft_job->clarify->text, "name the risky lines\n" + long_line + "\nend");
}

// While a draft is reviewed, keys and pastes it has no use for stay in the review: Shift+a, Enter,
// Tab and other letters neither act, close it nor reach the prompt; the scroll keys and Ctrl+C go
// on. A paste is dropped until a clarification is typed, and then goes into it.
TEST_F(RoleCommandLine, TheReviewKeepsKeysAndPastesItHasNoUseFor)
{
    app::app_hooks(ctx).role_review_window = role_review_window;
    run("/role a careful reviewer");
    app::role_drafting_apply(ctx, session::AppEventRoleDrafting{"", "Reviewer\nRead diffs.", 1, 0},
                             std::chrono::steady_clock::now());
    ASSERT_TRUE(app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole));
    struct Key {
        console::KeyCode code;
        uint8_t mods;
    };
    const Key idle[] = {
        {console::KeyCode::character('a'), console::MOD_SHIFT}, {console::KeyCode::character('A'), 0},
        {console::KeyCode::character('x'), 0},                   {console::KeyCode::character('q'), 0},
        {console::KeyCode::plain(console::KeyTag::Enter), 0},    {console::KeyCode::plain(console::KeyTag::Tab), 0},
        {console::KeyCode::character('a'), console::MOD_ALT},
    };
    for (const Key& key : idle) {
        EXPECT_EQ(press(key.code, key.mods).variant, OUTCOME_NOTHING);
        EXPECT_TRUE(app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole));
        EXPECT_FALSE(state.sheet_view.find_typing);
        ASSERT_TRUE(state.role_state.draft_job);
        EXPECT_EQ(state.role_state.drafts_pending, 0u);
    }
    EXPECT_EQ(press(console::KeyCode::plain(console::KeyTag::PageDown)).variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(press(console::KeyCode::character('c'), console::MOD_CTRL).variant, OUTCOME_NOT_HANDLED);

    EXPECT_TRUE(role_template_paste(state, "pasted words"));
    EXPECT_FALSE(state.role_state.draft_job->clarify);
    press(console::KeyCode::character('c'));
    ASSERT_TRUE(state.role_state.draft_job->clarify);
    EXPECT_TRUE(role_template_paste(state, "pasted words"));
    EXPECT_EQ(state.role_state.draft_job->clarify->text, "pasted words");
}

// In a Russian UI the review speaks Russian: its body, its key line and its answers.
TEST_F(RoleCommandLine, TheReviewSpeaksRussianWhenTheUiDoes)
{
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    state.current_model = "m";
    run("/role --review");
    EXPECT_TRUE(shown("\xD0\x9D\xD0\xB5\xD1\x82 \xD1\x87\xD0\xB5\xD1\x80\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD0\xBA\xD0\xB0"))
        << state.transcript.back(); // "Нет черновика"
    run("/role a careful reviewer");
    std::string body;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        body += entry.text + "\n";
    EXPECT_NE(body.find("\xD0\xA7\xD0\xB5\xD1\x80\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB8\xD0\xBA \xD0\xBD\xD0\xB0 "
                        "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD1\x83 \xC2\xB7 m"),
              std::string::npos)
        << body; // "Черновик на проверку · m"
    EXPECT_EQ(body.find("Draft"), std::string::npos) << body;
    EXPECT_EQ(state.sheet_view.hint.find("Esc discard"), std::string::npos) << state.sheet_view.hint;
    press(console::KeyCode::plain(console::KeyTag::Esc));
    EXPECT_EQ(state.flash_text.find("Draft"), std::string::npos) << state.flash_text;
    state::UI_LANGUAGE.store(before);
}

// A proposed goal while the review is open: the review gives way to the goal's card and comes
// back once "Set goal" answered it; the goal is then the standing goal and the cycle is over.
TEST_F(RoleCommandLine, AProposedGoalSetsTheReviewAsideUntilItsCardIsAnswered)
{
    state.current_model = "m";
    app::app_hooks(ctx).role_review_window = role_review_window;
    run("/role a careful reviewer");
    app::role_drafting_apply(ctx, session::AppEventRoleDrafting{"", "Reviewer\nRead diffs.", 1, 0},
                             std::chrono::steady_clock::now());
    ASSERT_TRUE(app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole));

    // A turn runs: nothing is offered until it ends.
    state.cycle_state.phase = CYCLE_GOAL_PROPOSED;
    state.cycle_state.proposed_goal = "every parser test passes";
    state.turn_running = 1;
    offer_proposed_goal(state);
    EXPECT_FALSE(state.inquiry);
    state.turn_running = 0;
    offer_proposed_goal(state);
    ASSERT_TRUE(state.inquiry);
    EXPECT_EQ(state.inquiry->mode, app::InquiryMode::GoalOffer);
    EXPECT_FALSE(app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole));
    EXPECT_TRUE(state.role_state.draft_job->held);

    app::InquiryOutcome set;
    set.kind = app::InquiryOutcomeKind::Submitted;
    set.answers = {app::InquiryAnswer{1, ""}};
    inquiry_apply_outcome(state, std::move(set));
    EXPECT_FALSE(state.inquiry);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_WORKING) << "the goal is at work";
    ASSERT_TRUE(state.goal_state.active);
    EXPECT_EQ(state.goal_state.active->text, "every parser test passes");
    EXPECT_TRUE(app::sheet_shows(state.sheet_view, app::SheetKind::ReviewRole)) << "the review comes back";
    EXPECT_FALSE(state.role_state.draft_job->held);
}

} // namespace
} // namespace quarnel::keys
