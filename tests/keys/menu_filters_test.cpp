// The peer, role-preset and session filters of the completion menu.

#include "app/resume_list.h"
#include "keys/menu_filters.h"
#include "keys/outcome_effect.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/command_menu.h"
#include "state/lang/lang.h"
#include "app/command_menu_state.h"

namespace quarnel::keys {
namespace menu_filters_cases {

using Names = std::vector<std::string>;

// Turns the menu's rows, which are indexes into the list of the current kind, into names in the
// order shown. Tests can then compare order and content at once.
Names shown(const app::AppState& state)
{
    const app::CommandMenu& menu = *state.command_menu;
    Names out;
    for (uint32_t index : menu.rows) {
        switch (menu.kind) {
        case app::MenuKind::PeerMention:
        case app::MenuKind::SendTarget: out.push_back(menu.peer_rows[index].name); break;
        case app::MenuKind::RolePreset: out.push_back(menu.role_rows[index].name); break;
        case app::MenuKind::Session: out.push_back(menu.session_records[index].id); break;
        // A menu of another kind gives one "?" per row, so a comparison with real names fails
        // visibly instead of reading the wrong list.
        default: out.push_back("?"); break;
        }
    }
    return out;
}

void type_line(app::AppState& state, std::string_view text)
{
    state.input.text = std::string(text);
    // The cursor is a byte offset at the end of the text, which matters for the Cyrillic query
    // below. Text and cursor must both be set before the update, which works the menu out from
    // them.
    state.input.cursor = text.size();
    command_menu_update(state);
}

// Builds two lists of equal length in the same order, so that one index means the same peer in
// both. It does not refresh the menu; a test calls type_line afterwards for that.
void set_peers(app::AppState& state, const Names& names)
{
    std::vector<app::PeerCandidate> candidates;
    std::vector<app::MenuRowText> rows;
    for (const std::string& name : names) {
        candidates.push_back({name == "*" ? name : std::string(name)});
        rows.push_back({name, "idle"});
    }
    command_menu_set_peers(*state.command_menu, std::move(candidates), std::move(rows));
}

TEST(PeerMatchTier, TiersOfOneKey)
{
    struct Case {
        std::string_view query;
        std::optional<uint8_t> tier;
    };
    // Lower is better. 0 is an empty query or the whole key, 1 the key's beginning, 2 a later
    // word's beginning or the initials of neighbouring words ("was" for web-api-server, "as" for
    // api-server), 3 a run inside a word ("erv"), 4 letters merely in order ("wbs", "srv"). No
    // value means no match.
    const Case cases[] = {
        {"", 0}, {"web-api-server", 0}, {"web", 1}, {"was", 2}, {"api", 2}, {"as", 2},
        {"erv", 3}, {"wbs", 4}, {"zz", std::nullopt}, {"srv", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer_match_tier("web-api-server", c.query), c.tier) << c.query;
    // Keys past 128 characters: a word start followed by the query.
    const std::string long_key = std::string(130, 'x') + "-tail";
    EXPECT_EQ(peer_match_tier(long_key, "ta"), 2);
    // The letters x and t are the initials of this key's two words and would earn tier 2 in a
    // short key, as "was" does above. Past the length limit initials are not tried, so the query
    // falls to letters in order.
    EXPECT_EQ(peer_match_tier(long_key, "xt"), 4);
}

TEST(PeerTokenParse, MentionsAndSendTargets)
{
    struct Case {
        std::string_view text;
        std::optional<PeerToken> want;
    };
    // The last number is where the token starts: the place of the $ for a mention (3 in "hi $bo"),
    // or of the name's first letter after "/send ". A $ in the target's place makes it a mention.
    // A digit after the $, a second $, a shell line even with spaces before its !, and a second
    // word after the target give no token.
    const Case cases[] = {
        {"hi $", PeerToken{PeerTokenKind::Mention, "", 3}},
        {"hi $bo", PeerToken{PeerTokenKind::Mention, "bo", 3}},
        {"$5", std::nullopt},
        {"$$", std::nullopt},
        {"$a$b", std::nullopt},
        {"/goal limit $", std::nullopt},
        {"!echo $x", std::nullopt},
        {"  !echo $x", std::nullopt},
        {"/send ", PeerToken{PeerTokenKind::SendTarget, "", 6}},
        {"/send bo", PeerToken{PeerTokenKind::SendTarget, "bo", 6}},
        {"/send bob hi", std::nullopt},
        {"/send $bo", PeerToken{PeerTokenKind::Mention, "bo", 6}},
        {"/sendx", std::nullopt},
        {"plain", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(peer_token_parse(c.text, c.text.size()), c.want) << c.text;
}

TEST(PeerFilter, ListsCandidatesByTier)
{
    app::AppState state;
    type_line(state, "ask $");
    EXPECT_FALSE(app::command_menu_open(*state.command_menu)); // no peers known: no menu
    set_peers(state, {"web-api-server", "webby", "api", "*"});
    type_line(state, "ask $");
    // With an empty query the candidates share tier 0, so the list keeps the order it was given
    // in.
    EXPECT_EQ(shown(state), (Names{"web-api-server", "webby", "api", "*"}));
    EXPECT_EQ(state.command_menu->kind, app::MenuKind::PeerMention);
    type_line(state, "ask $API");
    EXPECT_EQ(state.command_menu->peer_query, "api");
    // The exact name has tier 0 and comes before web-api-server, where api starts a later word
    // (tier 2), although it was listed after it. The other two do not match.
    EXPECT_EQ(shown(state), (Names{"api", "web-api-server"}));
    type_line(state, "/send ");
    EXPECT_EQ(state.command_menu->kind, app::MenuKind::SendTarget);
    EXPECT_EQ(shown(state).size(), 4u);
    // The space after bob ends the target, so the text that follows is the message and the menu
    // has to close.
    type_line(state, "/send bob hi");
    EXPECT_NE(state.command_menu->kind, app::MenuKind::SendTarget);
    EXPECT_FALSE(app::command_menu_open(*state.command_menu));
}

TEST(PeerFilter, SelectionStaysWhileItsCandidateKeepsTheBestTier)
{
    app::AppState state;
    set_peers(state, {"alpha", "alps", "beta"});
    type_line(state, "$");
    state.command_menu->selected_row = 1; // alps
    type_line(state, "$al");
    EXPECT_EQ(shown(state), (Names{"alpha", "alps"}));
    // Both names begin with "al" and share the best tier, so the selection stays on alps instead
    // of jumping to the first row.
    EXPECT_EQ(state.command_menu->selected_row, 1u);
    type_line(state, "$alph");
    EXPECT_EQ(shown(state), (Names{"alpha"}));
    // The letters "alph" do not fit alps. Its row goes, and the selection returns to the top.
    EXPECT_EQ(state.command_menu->selected_row, 0u);
}

TEST(PeerFilter, NewPeerListEmptiesShownRows)
{
    app::AppState state;
    set_peers(state, {"alpha", "beta"});
    type_line(state, "$");
    state.command_menu->selected_row = 1;
    set_peers(state, {"alpha", "beta", "*"});
    // Shown rows are indexes into the previous list, so they are dropped with it; nothing has been
    // typed since to work out new ones.
    EXPECT_TRUE(state.command_menu->rows.empty());
    EXPECT_EQ(state.command_menu->selected_row, 0u);
}

TEST(RolePresetTokenParse, ReadsTheSlugAfterPreset)
{
    EXPECT_EQ(role_preset_token_parse("/role --preset ", 15), (RolePresetToken{"", 15}));
    // Doubled spaces are allowed, and the offset is that of the slug itself: 5 + 2 + 8 + 2 = 17,
    // with the cursor at 20.
    EXPECT_EQ(role_preset_token_parse("/role  --preset  rev", 20), (RolePresetToken{"rev", 17}));
    EXPECT_EQ(role_preset_token_parse("/role --preset a b", 18), std::nullopt);
    EXPECT_EQ(role_preset_token_parse("/role --presets ", 16), std::nullopt);
    EXPECT_EQ(role_preset_token_parse("/roles --preset ", 16), std::nullopt);
}

TEST(RolePresetFilter, WithoutTheServiceOnlyPersonalPresetsShow)
{
    // The source is installed for the whole process, not per state, so the test clears whatever
    // stood before it.
    role_presets_source_install(nullptr);
    // Stops the test here if a list did come back, since the next line reads the error.
    ASSERT_FALSE(role_presets_load().has_value());
    EXPECT_EQ(role_presets_load().error().kind(), ErrorKind::NotAvailable);
    app::AppState state;
    state.command_menu->personal_presets = {{"mine", "\n\nMy own reviewer\nmore"}};
    type_line(state, "/role --preset ");
    EXPECT_EQ(shown(state), (Names{"mine"}));
    // The detail is the first line with text in it; the two blank lines before it are skipped.
    EXPECT_EQ(state.command_menu->role_rows[0].detail, "My own reviewer");
}

TEST(RolePresetFilter, SlugStartsComeFirst)
{
    role_presets_source_install([] {
        return Result<std::vector<BuiltinRolePreset>>(std::vector<BuiltinRolePreset>{
            {"code-reviewer", "Reviews code", "Проверяет код"},
            {"reviewer", "Reads changes", "Читает правки"},
            {"writer", "Writes prose", "Пишет тексты"},
        });
    });
    app::AppState state;
    type_line(state, "/role --preset ");
    EXPECT_EQ(shown(state), (Names{"code-reviewer", "reviewer", "writer"}));
    type_line(state, "/role --preset REV");
    // Query letters are matched without regard to case. The slug that starts with rev comes before
    // the one that has it further in, which reverses the source's order.
    EXPECT_EQ(shown(state), (Names{"reviewer", "code-reviewer"}));
    type_line(state, "/role --preset тексты");
    // The Russian description is searched although the interface is in English, and the detail
    // checked next is still the English one. Index 2 there is the writer's place in the full list,
    // not its place among the shown rows.
    EXPECT_EQ(shown(state), (Names{"writer"}));
    EXPECT_EQ(state.command_menu->role_rows[2].detail, "Writes prose");

    // The shown line follows the UI language when the lists are filled.
    state::set_ui_language(state::UiLanguage::Russian);
    // Details are chosen while the list is filled, so a change of language shows only after
    // another fill.
    role_menu_entries_fill(*state.command_menu);
    EXPECT_EQ(state.command_menu->role_rows[2].detail, "Пишет тексты");
    // Language and source both outlast this test's state, so they are put back for the tests that
    // run after it.
    state::set_ui_language(state::UiLanguage::English);
    role_presets_source_install(nullptr);
}

TEST(SessionFilter, EveryWordInAnyOfTheFiveTexts)
{
    app::AppState state;
    std::vector<app::MenuRowText> rows = {{"Fix login", "2h ago"}, {"Tidy docs", "1d"}, {"Login page", "3d"}};
    // Records pair with the rows above by position: the first record describes the first row. Each
    // holds an id, a title and three more texts to search, then the group.
    std::vector<app::SessionMenuRecord> records = {
        {"s1", "Fix login", "the FIX please", "", "", app::SESSION_GROUP_TODAY},
        {"s2", "Tidy docs", "", "", "", app::SESSION_GROUP_EARLIER},
        {"s3", "Login page", "fix it", "", "", app::SESSION_GROUP_EARLIER},
    };
    app::command_menu_sessions_replace(*state.command_menu, std::move(rows), std::move(records));
    type_line(state, "/resume ");
    EXPECT_EQ(shown(state), (Names{"s1", "s2", "s3"}));
    type_line(state, "/resume fix LOGIN");
    // The words may be found in different texts: s3 has Login in its title and fix in the text
    // after it. In s1 the title alone holds both.
    EXPECT_EQ(shown(state), (Names{"s1", "s3"}));
    // The id is one of the searched texts; s2 appears in no title.
    type_line(state, "/resume s2");
    EXPECT_EQ(shown(state), (Names{"s2"}));
    type_line(state, "/resume nothing");
    EXPECT_EQ(shown(state), Names{});

    // Enter submits /resume with the chosen session's id.
    type_line(state, "/resume ");
    state.command_menu->selected_row = 2;
    const KeyOutcome out =
        command_menu_keys(state, {console::KeyCode::plain(console::KeyTag::Enter), console::MOD_NONE});
    EXPECT_TRUE(outcome_is(out, OUTCOME_RESUME_SESSION));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"s3"}));
    EXPECT_EQ(state.input.text, "");
}

TEST(SessionFilter, CtrlXArmsTheDeleteConfirmationOnTheCancelButton)
{
    app::AppState state;
    app::command_menu_sessions_replace(*state.command_menu, {{"notes", ""}}, {{"s9", "notes", "", "", "", 0}});
    type_line(state, "/resume ");
    const console::KeyEvent ctrl_x{console::KeyCode::character('x'), console::MOD_CTRL};
    command_menu_keys(state, ctrl_x);
    ASSERT_TRUE(state.command_menu->session_delete);
    EXPECT_EQ(state.command_menu->session_delete->session_id, "s9");
    EXPECT_EQ(state.command_menu->session_delete->confirm.label, "delete");
    // The deletion starts on button 0, cancel; the Right key below moves it to 1.
    EXPECT_EQ(state.command_menu->session_delete->confirm.selected, 0);
    // The arming key is remembered because pressing it again confirms, as the second Ctrl+X
    // further down does without moving to the delete button first.
    EXPECT_EQ(state.command_menu->session_delete->confirm.key, ctrl_x);
    // Right switches the button; any other key cancels.
    command_menu_keys(state, {console::KeyCode::plain(console::KeyTag::Right), console::MOD_NONE});
    EXPECT_EQ(state.command_menu->session_delete->confirm.selected, 1);
    command_menu_keys(state, {console::KeyCode::character('q'), console::MOD_NONE});
    EXPECT_FALSE(state.command_menu->session_delete);
    // Confirming answers the delete action; carried out, it goes to the worker's marks job with
    // the session and the delete.
    command_menu_keys(state, ctrl_x);
    // Not const, because it is moved into the effect below; the checks on its fields have to come
    // before that move.
    KeyOutcome out = command_menu_keys(state, ctrl_x);
    EXPECT_FALSE(state.command_menu->session_delete);
    EXPECT_TRUE(outcome_is(out, OUTCOME_SESSION_ACTION));
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{SESSION_ACTION_DELETE}));
    EXPECT_EQ(out.texts, (std::vector<std::string>{"s9"}));
    const app::AppEffect effect = outcome_into_effect(state, {}, std::move(out));
    // Deletion shares the effect alternative used for renaming, so the number carried in it is
    // what tells the two apart.
    const auto* marks = std::get_if<app::EFFECT_RENAME_SESSION>(&effect);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->texts, (std::vector<std::string>{"s9"}));
    EXPECT_EQ(marks->numbers, (std::vector<int64_t>{SESSION_ACTION_DELETE}));
    EXPECT_TRUE(state.flash_text.empty());
}

} // namespace
} // namespace quarnel::keys
