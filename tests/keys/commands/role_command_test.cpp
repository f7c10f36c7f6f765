// `/role`: which lines are the command, the refusal of control characters, the forms that stage a
// role for the next turn, and the switch back once the worker has applied the changes.
#include <gtest/gtest.h>

#include "app/list_results.h"
#include "keys/commands/role_command.h"
#include "keys/slash_dispatch.h"

#include <algorithm>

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
    EXPECT_NE(body.find("\xE2\x80\xBA 1  architect [recent]  Architect text"), std::string::npos) << body;
    EXPECT_NE(body.find("2  gone [saved]  Kept text"), std::string::npos) << body;
    EXPECT_EQ(state.sheet_view.title, "recent roles \xC2\xB7 1/2");

    // 2 previews the saved one; Enter there stages its whole text.
    ASSERT_EQ(roles_window_key(state, console::KeyEvent{console::KeyCode::character('2'), 0}).variant, OUTCOME_REDRAW);
    EXPECT_EQ(state.sheet_view.kind, static_cast<uint8_t>(app::SheetKind::RoleTemplate));
    EXPECT_EQ(state.sheet_view.title, "gone \xC2\xB7 [saved]");
    const KeyOutcome staged =
        roles_window_key(state, console::KeyEvent{console::KeyCode::plain(console::KeyTag::Enter), 0});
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
    EXPECT_NE(body.find("architect [built-in]"), std::string::npos) << body;
    EXPECT_NE(body.find("deploy [project]  Deploy duties"), std::string::npos) << body;
}

} // namespace
} // namespace quarnel::keys
