// keys/commands/look_commands.cpp: `/theme` and the effort words.
#include "keys/commands/look_commands.h"

#include <algorithm>
#include <limits>

#include "accounts/usage/account_switch.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/composite_resolve.h"
#include "accounts/usage/pools.h"
#include "app/models/effort_rules.h"
#include "app/models/model_switch.h"
#include "app/models/request_settings.h"
#include "app/app_hooks.h"
#include "app/notices.h"
#include "app/models/settings_window.h"
#include "keys/accounts_window_keys.h"
#include "keys/commands/effort_window_open.h"
#include "keys/slash_dispatch.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/model_setting_ops.h"
#include "state/settings/sections.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

// The length 29 is written here and again in the header's declaration, so a new name means
// changing both. More names than that do not compile, while fewer leave empty views at the end,
// which theme_choices would list as blanks. "auto" stays out of the array: slash_theme tests for
// it separately and theme_choices puts it first.
constinit const std::array<std::string_view, 29> THEME_NAMES = {
    "dark",          "light",          "ayu-dark",       "dracula",          "everforest",         "flexoki-dark",
    "github-dark",   "gruvbox",        "high-contrast-dark", "kanagawa",     "mocha",              "nord",
    "one-dark",      "rose-pine",      "solarized-dark", "tokyonight",       "ayu-light",          "everforest-light",
    "flexoki-light", "github-light",   "gruvbox-light",  "high-contrast-light", "kanagawa-lotus",  "latte",
    "nord-light",    "one-light",      "rose-pine-dawn", "solarized-light",  "tokyonight-day",
};

namespace {

// Starts from "auto", so each name can take its comma in front without a test for the first one:
// "auto, dark, light, ayu-dark" and so on.
std::string theme_choices()
{
    std::string list = "auto";
    for (std::string_view name : THEME_NAMES) {
        list += ", ";
        list += name;
    }
    return list;
}

// Cuts the account off the current reference: `m1@work` gives `m1`. The session's efforts and the
// saved efforts and limits are keyed by this bare name, so their entries do not tell accounts
// apart.
std::string model_name(const app::AppState& state)
{
    return std::string(state::model_ref_split(state.current_model).name);
}

// A refusal ends with how the level reaches the provider.
std::string levels_tail(const app::AppState& state) { return effort_status_line(state); }

// The outcome's numbers are positional: first 1 for a level saved to the settings or 0 for one
// that holds for the session only, then the level's enum value. Whoever reads the outcome depends
// on that order.
KeyOutcome effort_chosen(ai::EffortLevel level, bool saved)
{
    KeyOutcome out = outcome(OUTCOME_EFFORT_CHOSEN);
    out.numbers = {saved ? 1 : 0, int64_t(level)};
    return out;
}

// Turns the level in force into the model's saved one. The session's own entry goes, the level and
// the output limit are written to the settings, and the request settings are refreshed last, once
// all of these agree.
KeyOutcome effort_save(app::AppState& state)
{
    const std::string model = model_name(state);
    // The session's entry for a model goes ahead of the settings' entry, so one left behind would
    // keep hiding the level saved below.
    std::erase_if(state.models->model_efforts, [&](const app::ModelEffort& entry) { return entry.base == model; });
    const ai::EffortLevel level = state.effort_level;
    // Stays empty when the model has neither an override from this session nor a configured limit;
    // the empty value is handed on to the settings as it is.
    std::optional<uint64_t> limit;
    // The override carries the model it was made for and counts only when that is the current one;
    // otherwise the configured limit is looked up.
    if (const auto& own = state.models->output_limit_override; own && own->first == model) {
        limit = own->second;
    } else if (const std::optional<uint64_t> configured =
                   state::settings_model_number_lookup(state.settings.model_output_limits, model)) {
        // A configured number may exceed 32 bits and is cut to the largest 32-bit value:
        // 5000000000 becomes 4294967295.
        limit = std::min<uint64_t>(*configured, std::numeric_limits<uint32_t>::max());
    }
    // Both the live settings and the saved copy kept under `follow` get the same two edits;
    // changing one alone would leave them disagreeing about this model.
    for (state::Settings* settings : {&state.settings, &state.models->follow.settings_saved}) {
        state::settings_apply_model_effort(*settings, model, ai::effort_word(level));
        state::settings_set_model_output_limit(*settings, model, limit);
    }
    state.models->output_limit_override.reset();
    app::app_refresh_request_settings(state);
    app::flash_for(state, app::notice_text("effort {} saved for {}", {ai::effort_word(level), model}),
                   std::chrono::steady_clock::now());
    return effort_chosen(level, true);
}

// An empty view means the pair names no model of its own, which callers read as "keep the current
// model". The view points into the pair, so it must not outlive it.
std::string_view pair_model(const accounts::SwitchCandidate& pair)
{
    return pair.model ? std::string_view(*pair.model) : std::string_view();
}

// Gives `m1@work`, or just `work` for a pair without a model. Both are forms that pair_named
// accepts, so a name from the list of available pairs can be typed back.
std::string pair_text(const accounts::SwitchCandidate& pair)
{
    return pair_model(pair).empty() ? pair.account : std::string(pair_model(pair)) + "@" + pair.account;
}

// The pair the words name: MODEL@ACCOUNT first, then an account, then a model (ASCII case
// ignored); none when nothing matches.
const accounts::SwitchCandidate* pair_named(const std::vector<accounts::SwitchCandidate>& pairs, std::string_view words)
{
    // Splits at the first '@' and trims both halves, so `m1 @ work` finds the pair m1@work. Pairs
    // without a model are passed over here. When nothing matches, the search goes on with the
    // whole text, so an account whose label itself holds an '@' can still be found below.
    if (const size_t at = words.find('@'); at != std::string_view::npos) {
        const std::string_view model = text::trim_unicode_white_space(words.substr(0, at));
        const std::string_view account = text::trim_unicode_white_space(words.substr(at + 1));
        for (const accounts::SwitchCandidate& pair : pairs)
            if (!pair_model(pair).empty() && text::ascii_equal_nocase(pair_model(pair), model) &&
                text::ascii_equal_nocase(pair.account, account))
                return &pair;
    }
    // Accounts are tried before models, so a word that is both names the account. Where several
    // pairs share the account, the first in the switch's order wins.
    for (const accounts::SwitchCandidate& pair : pairs)
        if (text::ascii_equal_nocase(pair.account, words))
            return &pair;
    for (const accounts::SwitchCandidate& pair : pairs)
        if (!pair_model(pair).empty() && text::ascii_equal_nocase(pair_model(pair), words))
            return &pair;
    return nullptr;
}

// Without words: the first pair whose account can serve its model now; when none can, the first
// pair.
const accounts::SwitchCandidate* pair_usable(const accounts::AccountsConfig& snapshot,
                                             const std::vector<accounts::SwitchCandidate>& pairs,
                                             std::string_view current_model, uint64_t now)
{
    // The list must not be empty, since the fallback takes its front; slash_switch answers an
    // empty list before it comes here. The pointer returned leads into the caller's vector, which
    // has to outlive it.
    for (const accounts::SwitchCandidate& pair : pairs)
        if (accounts::account_pick_for_model(snapshot, pair, current_model, now, {}))
            return &pair;
    return &pairs.front();
}

} // namespace

KeyOutcome slash_accounts_setup(app::AppState& state, std::string_view /*word*/, std::string_view /*words*/)
{
    // `/setup` opens the set-up wizard before it comes here.
    return accounts_window_request(state, app::SETTINGS_ACCOUNTS);
}

// Every check that can refuse comes before the first change: a running turn, no composite, no
// other pair, no match, a reference that does not parse. A refused `/switch` thus leaves the
// model, the effort and the selected label as they were.
KeyOutcome slash_switch(app::AppState& state, std::string_view words)
{
    words = text::trim_unicode_white_space(words);
    if (state.turn_running != 0)
        return slash_reply(state, "wait for the current turn to finish before `/switch`");
    // Milliseconds cut to whole seconds. The candidates and the pick below share this one value,
    // so both judge the accounts at the same moment.
    const uint64_t now = platform::unix_time_millis() / 1000;
    // One snapshot answers for the current entry, the candidates, the pick and the effort, so they
    // cannot disagree if the accounts change in between.
    const accounts::AccountsConfig snapshot = app::app_rotation_snapshot(state);
    const accounts::CompositeAccount* entry = accounts::account_current_entry(snapshot);
    if (!entry)
        return slash_reply(state, "not running on a composite \xE2\x80\x94 pick one in /model");
    const std::string shown(accounts::label_strip_marker(entry->name));
    // The pairs the session may move to from the one it runs on, in the order the switch tries
    // them: the pair in use is not among them.
    const std::string current_model = model_name(state);
    const std::vector<accounts::SwitchCandidate> pairs =
        accounts::account_candidates_for_model(snapshot, current_model, state.current_account, now);
    // Has to come before the choice below, because pair_usable reads the front of the list.
    if (pairs.empty())
        return slash_reply(state, app::notice_text("\xE2\x9D\x96 {} has no other pair to switch to", {shown}));
    // Only the search by words can come back with nothing; without words some pair is chosen even
    // if no account can serve now.
    const accounts::SwitchCandidate* pair =
        words.empty() ? pair_usable(snapshot, pairs, current_model, now) : pair_named(pairs, words);
    if (!pair) {
        std::string available;
        for (const accounts::SwitchCandidate& each : pairs)
            available += (available.empty() ? "" : ", ") + pair_text(each);
        return slash_reply(state, app::notice_text("no pair matching `{}` in \xE2\x9D\x96 {} (available: {})",
                                                   {words, shown, available}));
    }
    // A pair without a model keeps the one in use: on m1, a pair that holds only the account
    // `work` becomes `m1@work`.
    const std::string model = pair_model(*pair).empty() ? current_model : std::string(pair_model(*pair));
    Result<state::ModelRef> ref = state::model_ref_parse(model + "@" + pair->account);
    if (!ref)
        return slash_reply(state, app::notice_text("{}; `/accounts` \xE2\x80\x94 the accounts and models",
                                                   {ref.error().message()}));
    // The composite's effort for the pair (the source's own, else the composite's) becomes the
    // session's for the model.
    if (const std::optional<std::string> word = accounts::composite_effort_for(*entry, pair->account, model, snapshot.known))
        if (const std::optional<ai::EffortLevel> level = ai::effort_parse_word(*word))
            app::app_set_model_option(state, model, *level);
    app::app_push_notice_plain(state, app::notice_text("switched \xE2\x9D\x96 {} \xE2\x86\x92 {}@{}",
                                                       {shown, model, pair->account}));
    // A pair of the composite keeps the session on the composite (a plain switch leaves it).
    const std::optional<std::string> selected = state.accounts_panel.selected_label;
    // The label was copied beforehand because the switch leaves the composite. It is put back in
    // two places afterwards, since active_account_set takes no state and does not follow from the
    // panel's field; restoring it before the call would be undone.
    KeyOutcome out = app::app_switch_model(state, std::move(*ref));
    state.accounts_panel.selected_label = selected;
    accounts::active_account_set(selected);
    return out;
}

KeyOutcome slash_model(app::AppState& state, std::string_view words)
{
    // Empty words skip the parser. The error put in their place is never shown, because both uses
    // of `parsed` below first require words.
    Result<state::ModelRef> parsed = words.empty() ? Result<state::ModelRef>(std::unexpected(Error::invalid("")))
                                                   : state::model_ref_parse(words);
    if (!words.empty() && !parsed)
        return slash_reply(state, app::notice_text("{}; `/accounts` \xE2\x80\x94 the accounts and models",
                                                   {parsed.error().message()}));
    const bool names_account = words.find('@') != std::string_view::npos;
    // The words are not empty and have passed the check above, so `parsed` holds a reference here.
    // A bare name switches only when it is a composite's label; `m1` alone goes on to the models
    // page as its filter.
    if (!words.empty() && (names_account || accounts::account_find_by_label(state.models->composites, words)))
        return app::app_switch_model(state, std::move(*parsed));
    // A plain name that is no composite filters the models page.
    state.models->filter = std::string(words);
    // Without words the filter has just been set to an empty text, so one left from an earlier
    // `/model m1` does not linger.
    return accounts_window_request(state, app::SETTINGS_MODELS);
}

KeyOutcome slash_theme(app::AppState& state, std::string_view words)
{
    if (words.empty()) {
        return accounts_window_request(state, app::SETTINGS_APPEARANCE);
    }
    // The comparison is exact and case counts: `nord` is known, `Nord` is refused with the list.
    const bool known = words == "auto" || std::find(THEME_NAMES.begin(), THEME_NAMES.end(), words) != THEME_NAMES.end();
    if (!known)
        return slash_reply(state, app::notice_text("there is no theme `{}`; there are: {}", {words, theme_choices()}));
    // Only a notice: the theme is still stored and the outcome still sent, so the choice is kept
    // even though no colours show.
    if (state.theme_config.no_colour)
        app::app_push_notice_plain(state, "NO_COLOR is set: the screen wears no colours whatever the theme");
    // Set in the live settings and in the saved copy alike, as effort_save does, so that the two
    // do not differ over the theme.
    state.settings.theme = std::string(words);
    state.models->follow.settings_saved.theme = std::string(words);
    app::app_refresh_request_settings(state);
    KeyOutcome out = outcome(OUTCOME_THEME_CHANGED);
    out.texts.emplace_back(words);
    return out;
}

KeyOutcome slash_effort_words(app::AppState& state, std::string_view words)
{
    if (words.empty())
        return slash_effort(state);
    // Lower case lets `SAVE` and `High` through. The refusal for an unknown level quotes the words
    // as typed, the one for a level the model does not take quotes the lowered word.
    const std::string word = text::ascii_lower(words);
    if (word == "save")
        return effort_save(state);
    const std::optional<ai::EffortLevel> level = ai::effort_parse_word(word);
    if (!level)
        return slash_reply(state, app::notice_text("{}; levels: {}",
                                                   {app::notice_text("there is no level `{}`", {words}), levels_tail(state)}));
    // A known level may still be one this model does not take, hence a second check with its own
    // message. Nothing has been changed up to here.
    if (!app::app_effort_levels(state).contains(*level))
        return slash_reply(state, app::notice_text("{}; levels: {}",
                                                   {app::notice_text("the model {} does not take the level `{}`",
                                                                     {model_name(state), word}),
                                                    levels_tail(state)}));
    // The session's own choice for this model, ahead of the settings' entry.
    const std::string model = model_name(state);
    // Removing the old entry before adding the new one keeps a single entry per model. The
    // settings stay untouched, so the choice lasts for the session until `/effort save` writes it.
    std::erase_if(state.models->model_efforts, [&](const app::ModelEffort& entry) { return entry.base == model; });
    state.models->model_efforts.push_back({model, *level});
    state.effort_level = *level;
    app::app_refresh_request_settings(state);
    return effort_chosen(*level, false);
}

} // namespace quarnel::keys
