// A model's card lines as drawn: the settings in an 18-cell label column between angle quotes, a
// value its catalog record overrides in the override colour with " ⁺" and the legend line, the checkboxes
// with their Ctrl keys at the right end, "In the ring · 1 of 2", and the model's facts in the
// label column.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/width.h"

#include "app/models/model_lists.h"
#include "app/models/models_state.h"
#include "app/models/settings_card.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_window.h"
#include "screen/settings_card.h"
#include "screen/settings_window.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace settings_card_model_cases {

using namespace test_util;

// deepseek's Models list with "pro" selected; the session runs on "flash".
app::AppState card_state()
{
    app::AppState state;
    state.current_model = "flash";
    state.current_account = "deepseek";
    accounts::CredentialSource source;
    source.address = "deepseek";
    source.label = "auth.json";
    state.models->credential_rows.push_back(source);
    state.models->list_states = {{"deepseek"}};
    app::ModelListResult list;
    list.models = {{"flash", "catalog", 0}, {"pro", "catalog", 0}};
    app::app_model_list_change(state, std::move(list), "deepseek");
    app::settings_window_open(state, app::SETTINGS_MODELS);
    EXPECT_TRUE(app::accounts_window_select_key(state, "pro@deepseek"));
    return state;
}

app::AccountsModelRow& pro(app::AppState& state)
{
    return const_cast<app::AccountsModelRow&>(*app::settings_card_model(state));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

TEST(SettingsCardModelDraw, AValueItsSpecOverridesIsMarkedAndTheLegendExplainsTheMark)
{
    app::AppState state = card_state();
    pro(state).shown_effort = ai::EffortLevel::Max;
    pro(state).effort_configured = true;
    pro(state).warnings = app::RECORD_WARN_EFFORT;
    WindowRoles roles = box_colour_roles();
    const std::string all = joined(settings_card_screen_lines(state, roles, 40));
    const std::string mark = std::string(roles.override_role) + "max    " + std::string(roles.reset);
    EXPECT_NE(all.find(mark), std::string::npos) << "the word in the override colour: " << all;
    EXPECT_NE(all.find(std::string(roles.override_role) + " \u207A"), std::string::npos) << all;
    EXPECT_NE(all.find(std::string(roles.override_role) + "yellow \u207A"), std::string::npos) << "the legend: " << all;

    // Set to high, the model's own level: no mark and no legend.
    pro(state).shown_effort = ai::EffortLevel::High;
    pro(state).warnings = 0;
    const std::string plain = joined(settings_card_screen_lines(state, box_plain_roles(), 40));
    EXPECT_NE(plain.find("  Effort            \u2039 high    \u203A"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\u207A"), std::string::npos) << plain;
}

// The card's line that holds the text; empty when none does.
std::string line_with(const std::vector<std::string>& lines, std::string_view text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return line;
    return {};
}

TEST(SettingsCardModelDraw, CheckboxesCarryTheirKeysAndTheRingPlace)
{
    app::AppState state = card_state();
    state.settings.rotation = {"pro@deepseek", "flash@deepseek"};
    const std::vector<std::string> lines = settings_card_screen_lines(state, box_plain_roles(), 40);
    const std::pair<std::string_view, std::string_view> keyed[] = {
        {"  [ ] Start each run with it ", "^O "},
        {"  [\u221A] In the ring \u00B7 1 of 2", "^R "},
        {"    \u2191 earlier in the ring ", "^\u2191 "},
        {"  [ ] Checker in auto mode ", "^A "},
        {"  [ Remove from the list ] ", "^X "},
    };
    for (const auto& [text, key] : keyed) {
        const std::string line = line_with(lines, text);
        EXPECT_TRUE(line.ends_with(key)) << text << ": " << joined(lines);
    }
    EXPECT_NE(line_with(lines, "  Output limit      \u2039 auto \u203A"), "") << joined(lines);
    EXPECT_EQ(line_with(lines, "Judge (goals & ultra)").find('^'), std::string::npos) << "the judge has no key";
}

TEST(SettingsCardModelDraw, AFoundModelsFactsStandInTheLabelColumn)
{
    app::AppState state = card_state();
    state.models->filter = "pro";
    app::accounts_rows_rebuild(state);
    ASSERT_TRUE(app::accounts_window_select_key(state, "pro@deepseek"));
    const std::string all = joined(settings_card_screen_lines(state, box_plain_roles(), 40));
    EXPECT_NE(all.find("from    catalog"), std::string::npos) << all;
    EXPECT_NE(all.find("\u2500 model \u2500"), std::string::npos) << all;
}

// An output limit is drawn only where 6 cells remain for it after "‹ "; "auto" is always drawn.
TEST(SettingsCardModelDraw, AnOutputLimitWithoutRoomIsLeftOut)
{
    app::AppState state = card_state();
    pro(state).output_limit = 131072;
    // Two cells of marker, 18 of label and 2 of "‹ " leave 6 cells at a width of 28, 5 at 27.
    EXPECT_NE(line_with(settings_card_screen_lines(state, box_plain_roles(), 28), "Output limit"), "");
    EXPECT_NE(line_with(settings_card_screen_lines(state, box_plain_roles(), 28), "\u2039 128k"), "");
    EXPECT_EQ(line_with(settings_card_screen_lines(state, box_plain_roles(), 27), "128"), "");
    pro(state).output_limit = 0;
    EXPECT_NE(line_with(settings_card_screen_lines(state, box_plain_roles(), 27), "\u2039 auto"), "");
}

// A fact longer than the value column wraps at blanks under its label, onto three screen lines
// at most, the last cut with "…"; a short one keeps one line.
TEST(SettingsCardModelDraw, ALongFactWrapsOntoThreeLinesAtMost)
{
    app::AppState state = card_state();
    state.models->filter = "pro";
    app::accounts_rows_rebuild(state);
    ASSERT_TRUE(app::accounts_window_select_key(state, "pro@deepseek"));
    pro(state).source = "a catalog row read from a file far away from here today";
    const std::vector<std::string> lines = settings_card_screen_lines(state, box_plain_roles(), 24);
    const auto from = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("from "); });
    ASSERT_NE(from, lines.end()) << joined(lines);
    ASSERT_GE(lines.end() - from, 4);
    EXPECT_EQ(from[0], "from    a catalog row   ");
    EXPECT_EQ(from[1], "        read from a file");
    EXPECT_EQ(from[2], "        far away from h\u2026");
    EXPECT_TRUE(from[3].starts_with("levels  ")) << joined(lines);
    for (const std::string& line : lines)
        EXPECT_EQ(console::styled_text_width(line), 24u) << line;

    pro(state).source = "catalog";
    const std::vector<std::string> short_lines = settings_card_screen_lines(state, box_plain_roles(), 24);
    EXPECT_EQ(short_lines[0], "from    catalog         ");
    EXPECT_TRUE(short_lines[1].starts_with("levels  ")) << joined(short_lines);
}

// A model's card taller than its column: while the cursor stands on a line the column reaches, the
// card is shown from its top; on a line below, the card moves up so that the line stays in view.
TEST(SettingsCardModelDraw, ACardTallerThanItsColumnKeepsItsCursorInView)
{
    app::AppState state = card_state();
    const auto shown_with = [&](std::string_view text) {
        render::FrameLines frame;
        (void)settings_window_draw(state, box_plain_roles(), WindowFrame{100, 16, true}, frame);
        for (size_t i = 0; i < frame.count; ++i)
            if (frame.lines[i].find(text) != std::string::npos)
                return true;
        return false;
    };
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    ASSERT_GT(lines.size(), 16u);
    app::SettingsWindow& window = state.accounts_window;
    window.card_focus = true;
    window.card_cursor = *app::card_first_selectable(lines, 0);
    EXPECT_TRUE(shown_with("\u203A [ Use now ]"));
    EXPECT_TRUE(shown_with("source  auth.json")) << "the card from its top";
    EXPECT_FALSE(shown_with("Remove from the list"));

    window.card_cursor = lines.size() - 1;
    ASSERT_EQ(lines.back().kind, app::CardLineKind::RemoveModel);
    EXPECT_TRUE(shown_with("\u203A [ Remove from the list ]"));
    EXPECT_FALSE(shown_with("source  auth.json")) << "the top moved out of the column";
}

} // namespace settings_card_model_cases
} // namespace quarnel::screen
