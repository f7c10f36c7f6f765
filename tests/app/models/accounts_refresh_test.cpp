/*
 * Runs accounts_refresh on hand-made app states and checks what one call leaves behind. The call
 * takes the credential rows, the sign-in probes and an environment, and from them fills the
 * sign-in overview, the relay key mark, the long-history warning, the sign-in form, the shown
 * section and the theme picker. Many tests call it a second time, because much of this is done
 * once: a built overview is kept, and a pick or a requested section is used up. The overview is
 * built only into sign_in_sources that exist beforehand, so tests either create them by hand or
 * open the settings window, which does it.
 */
#include "app/models/accounts_refresh.h"
#include "tests/app/models/app_fixture.h"
#include "tests/support/temp_dir.h"
#include "app/models/models_state.h"
#include "app/models/account_form.h"
#include "app/models/settings_window.h"
#include "app/theme/theme_picker_state.h"
#include "render/theme/palettes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace quarnel::app {
namespace {

// The fields are filled by position, so the order here has to follow that of SignInProbeRow:
// configured and program are both bool, and swapping them would still compile.
SignInProbeRow probe(std::string name, bool configured, bool program, bool featured = false)
{
    return {std::move(name), "detail", configured, program, featured};
}

// Reduces entries to their display names and keeps their order, so the comparisons below check the
// order as well.
std::vector<std::string> names(const std::vector<SignInEntry>& entries)
{
    std::vector<std::string> out;
    for (const SignInEntry& e : entries)
        out.push_back(e.display);
    return out;
}

TEST(AccountsRefresh, OverviewSections)
{
    AppState state;
    state.models->sign_in_sources.emplace();
    std::vector<SignInProbeRow> rows = {
        probe("anthropic", true, false, true), probe("google", false, false, true),
        probe("claude-code", false, true, true), probe("codex", true, false, true),
        probe("kimi", false, false, true), probe("agy-cli", false, true, true),
    };
    // All six probes are featured, but the detected list ends after the first four, in the order
    // of the rows.
    accounts_refresh(state, {}, rows, state::InjectedEnv());
    const SignInSources& s = *state.models->sign_in_sources;
    EXPECT_EQ(names(s.detected), (std::vector<std::string>{"Anthropic", "Google", "Claude Code", "Codex"}));
    // One source can stand in more than one section: Claude Code is listed here under a longer
    // name and again among the programs below.
    EXPECT_EQ(names(s.sections[0]), (std::vector<std::string>{"ChatGPT · Codex", "Claude · Claude Code"}));
    EXPECT_EQ(names(s.sections[1]), (std::vector<std::string>{"Google"})) << "a configured anthropic is set up";
    EXPECT_EQ(names(s.sections[2]), (std::vector<std::string>{"Claude Code", "Antigravity CLI (agy)"}));
    // claude-code is not configured, but its program was found, and that is enough to count as
    // ready.
    EXPECT_EQ(s.summary_ready, "Codex, Claude Code");
    EXPECT_EQ(s.summary_missing, "Google");
    // The window was closed and no pick waited: the window stays as it was.
    EXPECT_FALSE(state.accounts_window.open);
    EXPECT_FALSE(state.models->picker_sync_due);

    // A second refresh does not rebuild the built lists.
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    // This call had no probes at all, so a rebuild would have emptied the list of four.
    EXPECT_EQ(state.models->sign_in_sources->detected.size(), 4u);
    // A name without a display form of its own is shown as it is.
    EXPECT_EQ(sign_in_display_name("someone"), "someone");
}

TEST(AccountsRefresh, RelayKeyIsReadFromTheConfiguredDirectory)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "cfg");
    // HOME points to a different directory that is never created, so a key that is found can only
    // have come from the configured one.
    state::InjectedEnv env({{"QUARNEL_CONFIG_DIR", (dir.path() / "cfg").string()},
                            {"HOME", (dir.path() / "home").string()}});
    struct Case {
        const char* what;
        const char* auth; // none: no file
        bool mark;
    };
    // Only an api-key entry under peer-relay with a key that is not blank sets the mark. Tokens of
    // a sign-in, another provider's key and a file that does not parse all count as no key, and
    // the broken file must not stop the refresh.
    const Case cases[] = {
        {"no file", nullptr, false},
        {"a key", R"({"providers":{"peer-relay":{"type":"api-key","key":"s3cret"}}})", true},
        {"a blank key", R"({"providers":{"peer-relay":{"type":"api-key","key":"  "}}})", false},
        {"sign-in tokens", R"({"providers":{"peer-relay":{"type":"oauth","access":"a","refresh":"r","expires":0,"account":null,"base":"","id":""}}})", false},
        {"an unreadable file", "{not json", false},
        {"another entry's key", R"({"providers":{"openai":{"type":"api-key","key":"sk"}}})", false},
    };
    for (const Case& c : cases) {
        // Clears the file of the case before; removing one that is not there is no error.
        std::filesystem::remove(dir.path() / "cfg" / "auth.json");
        if (c.auth)
            std::ofstream(dir.path() / "cfg" / "auth.json") << c.auth;
        AppState state;
        // Starts from the opposite of the expected value, so the refresh has to write the mark in
        // both directions: a stale true must be cleared as surely as a new key is noticed.
        state.models->peer_relay_key = !c.mark;
        accounts_refresh(state, {}, {}, env);
        EXPECT_EQ(state.models->peer_relay_key, c.mark) << c.what;
        EXPECT_TRUE(state.models->picker_sync_due) << c.what;
    }
}

TEST(AccountsRefresh, HistoryWarning)
{
    struct Case {
        uint64_t tokens;
        const char* n;
    };
    // The limit is tested on the exact count and only the shown number is rounded. 19,999 would
    // round to 20 but gets no warning; 20,499 is shown as 20 and 20,500 as 21.
    for (const Case& c : {Case{19'999, nullptr}, Case{20'000, "20"}, Case{20'499, "20"}, Case{20'500, "21"}}) {
        AppState state;
        state.history_tokens = c.tokens;
        accounts_refresh(state, {}, {}, state::InjectedEnv());
        const auto lines = test::plain_lines(state);
        if (!c.n) {
            EXPECT_TRUE(lines.empty()) << c.tokens;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("the history is ≈ ") + c.n +
                                " thousand input tokens: the first turn on another model will run with no cache — "
                                "/compact before the change will shorten the input");
    }
}

TEST(AccountsRefresh, TheWindowSetsTheOverviewUpAndTheNextRefreshBuildsIt)
{
    AppState state;
    EXPECT_FALSE(state.models->sign_in_sources);
    // Opening the window only creates the empty overview. Its contents come with the next refresh,
    // which has the probes.
    settings_window_open(state, SETTINGS_ACCOUNTS);
    ASSERT_TRUE(state.models->sign_in_sources);
    accounts_refresh(state, {}, {probe("deepseek", false, false, true), probe("codex", true, false)},
                     state::InjectedEnv());
    const SignInSources& s = *state.models->sign_in_sources;
    EXPECT_TRUE(s.built);
    // codex is configured but not featured, so it is missing from the detected list and still
    // appears in the ready summary.
    EXPECT_EQ(names(s.detected), std::vector<std::string>{"DeepSeek"});
    EXPECT_EQ(s.summary_ready, "Codex");
    EXPECT_EQ(s.summary_missing, "DeepSeek");
    EXPECT_TRUE(state.accounts_window.open);
    EXPECT_FALSE(state.accounts_window.account_form) << "no pick: the sign-in form stays closed";
}

// A pick that waited for the refresh, or a source the refresh was asked to select, opens the
// sign-in form afresh, on the named source when the form lists it.
TEST(AccountsRefresh, APickOpensTheSignInFormOnItsSource)
{
    struct Case {
        const char* what;
        // Two layers tell three cases apart: no pick waiting, a pick that names no source, and a
        // pick with a name.
        std::optional<std::optional<std::string>> pick;
        std::optional<std::string> selection;
        bool window_open;
        std::optional<std::string> chosen; // none: the form at its provider list
    };
    // The type written out matters here: std::optional<std::string>() gives a pick that is present
    // but names nothing, while a bare std::nullopt means that no pick waits.
    const std::vector<Case> cases = {
        {"a pick naming a source", std::optional<std::string>("deepseek"), std::nullopt, true, "deepseek"},
        {"a pick while the window is closed", std::optional<std::string>("anthropic"), std::nullopt, false,
         "anthropic"},
        {"a pick naming none", std::optional<std::string>(), std::nullopt, true, std::nullopt},
        {"a pick the form does not list", std::optional<std::string>("nosuch"), std::nullopt, true, std::nullopt},
        {"a selection asked for", std::nullopt, "deepseek", true, "deepseek"},
    };
    for (const Case& c : cases) {
        AppState state;
        state.models->sign_in_sources.emplace();
        state.models->sign_in_sources->pending_pick = c.pick;
        state.models->pending_account_selection = c.selection;
        state.accounts_window.open = c.window_open;
        // No credentials or probes are passed, so the providers in the form do not depend on what
        // was detected.
        accounts_refresh(state, {}, {}, state::InjectedEnv());
        const SignInSources& s = *state.models->sign_in_sources;
        EXPECT_FALSE(s.pending_pick) << c.what;
        // Taken once: a later refresh of the open window does not bring the form back.
        EXPECT_FALSE(s.last_pick) << c.what;
        EXPECT_FALSE(state.models->pending_account_selection) << c.what;
        EXPECT_TRUE(state.accounts_window.open) << c.what;
        ASSERT_TRUE(state.accounts_window.account_form) << c.what;
        const AccountForm& form = *state.accounts_window.account_form;
        EXPECT_EQ(form.fields_stage, c.chosen.has_value()) << c.what;
        if (c.chosen) {
            EXPECT_EQ(account_form_provider(form)->name, *c.chosen) << c.what;
        }
        // A pick comes from the set-up guide: Esc from its source's fields goes back there.
        if (c.pick) {
            EXPECT_EQ(form.origin, c.chosen ? 1 : 0) << c.what;
        }
        // With the form closed but the window still open, a request that had not been used up
        // would open it again in the next call.
        state.accounts_window.account_form.reset();
        accounts_refresh(state, {}, {}, state::InjectedEnv());
        EXPECT_FALSE(state.accounts_window.account_form) << c.what;
    }
}

// While a form is open and no pick waits, the refresh takes in nothing: even the credential row
// passed here does not reach the state. Rebuilding under the person's hands would lose what was
// typed, such as the alias.
TEST(AccountsRefresh, AFormInUseIsLeftAloneWithoutAPick)
{
    AppState state;
    state.models->sign_in_sources.emplace();
    state.accounts_window.open = true;
    state.accounts_window.account_form = account_form_new(account_provider_choices({}));
    state.accounts_window.account_form->alias = "typed";
    accounts::CredentialSource row;
    row.address = "deepseek";
    accounts_refresh(state, {row}, {}, state::InjectedEnv());
    ASSERT_TRUE(state.accounts_window.account_form);
    EXPECT_EQ(state.accounts_window.account_form->alias, "typed");
    EXPECT_TRUE(state.models->credential_rows.empty());
    EXPECT_FALSE(state.models->picker_sync_due);
}

// The theme picker's swatches and contrasts cost 29 palettes' styles: they are built while the
// Appearance section shows, and again only when the terminal's colours change.
TEST(AccountsRefresh, TheThemePickerIsBuiltForTheTerminalsColoursWhileItsSectionShows)
{
    AppState state;
    state.models->sign_in_sources.emplace();
    state.models->sign_in_sources->built = true;
    // The colour depth is set before the window opens, so the first build of the picker already
    // uses it.
    state.theme_config.colour_depth = render::ColourDepth::Palette256;
    settings_window_open(state, SETTINGS_MODELS);
    // A reference into the state, so it shows each later rebuild without being fetched again.
    const ThemePickerState& picker = state.accounts_window.theme_picker;
    EXPECT_TRUE(picker.swatches.empty()) << "another section: nothing built";

    settings_open_section(state, SETTINGS_APPEARANCE);
    ASSERT_EQ(picker.swatches.size(), THEME_PICKER_ROWS);
    EXPECT_EQ(picker.built_depth, render::ColourDepth::Palette256);
    // Starts at 1 because row 0 is the auto entry, which has no strip. The sequence 38;5; sets a
    // foreground from the 256-colour palette, and 38;2; further down sets a 24-bit one.
    for (size_t row = 1; row < THEME_PICKER_ROWS; ++row) {
        EXPECT_NE(picker.swatches[row].find("38;5;"), std::string::npos) << row << ": 256 colours";
        EXPECT_TRUE(std::isfinite(picker.contrasts[row].first)) << row;
        EXPECT_TRUE(std::isfinite(picker.contrasts[row].second)) << row;
    }
    EXPECT_TRUE(picker.swatches[0].empty()) << "auto has no strip of its own";

    // Colours as they were: the refresh keeps the rows.
    state.accounts_window.theme_picker.swatches[1] = "kept";
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_EQ(picker.swatches[1], "kept");

    // The terminal turned out to draw 24-bit colours, then none at all.
    state.theme_config.colour_depth = render::ColourDepth::TrueColour;
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_NE(picker.swatches[1].find("38;2;"), std::string::npos) << picker.swatches[1];
    // The depth is still TrueColour at this point, so no_colour has to win over it. The picker
    // records the flag it was built for, as it does the depth.
    state.theme_config.no_colour = true;
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_TRUE(picker.swatches[1].empty());
    EXPECT_TRUE(picker.no_colour);
}

TEST(AccountsRefresh, TheSectionAskedForBeforeTheRefreshIsShownAfterIt)
{
    AppState state;
    settings_window_open(state, SETTINGS_MODELS);
    // The section wanted after the refresh is left in the state. SETTINGS_SECTION_LAST stands for
    // no request, and the refresh puts it back once the section is shown, so the request works a
    // single time.
    state.accounts_return_section = SETTINGS_APPEARANCE;
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_EQ(state.accounts_window.section, SETTINGS_APPEARANCE);
    EXPECT_EQ(state.accounts_return_section, SETTINGS_SECTION_LAST);
    // The picker is full after the same call, so the move to Appearance has to come before the
    // picker is built or bring that about itself; otherwise the section would show without its
    // swatches until the next refresh.
    EXPECT_EQ(state.accounts_window.theme_picker.swatches.size(), THEME_PICKER_ROWS);
    // Asked once: the next refresh leaves the section the person moved to.
    settings_open_section(state, SETTINGS_ACCOUNTS);
    accounts_refresh(state, {}, {}, state::InjectedEnv());
    EXPECT_EQ(state.accounts_window.section, SETTINGS_ACCOUNTS);
}

} // namespace
} // namespace quarnel::app
