/*
 * Brings the accounts window up to date from two fresh lists, the credentials found and the
 * sign-in probes. accounts_refresh makes the sign-in overview from the probes if it is not built
 * yet, and only then moves both lists into the models state. After that it applies what was
 * waiting: a pick, a section to return to, an account selection. Each of these is taken with
 * std::exchange, so one refresh uses it up. The sign-in form is built from the stored credential
 * rows, so they must be in place before a form opens.
 */
#include "app/models/accounts_refresh.h"

#include "accounts/credentials/auth_store.h"
#include "app/models/account_form.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quarnel::app {

namespace {

using Candidate = std::pair<std::string_view, std::string_view>;

constexpr std::array<Candidate, 9> DISPLAY_NAMES{{
    {"antigravity", "Gemini · Antigravity"}, {"kimi", "Kimi"}, {"cursor", "Cursor"}, {"anthropic", "Anthropic"},
    {"google", "Google"}, {"deepseek", "DeepSeek"}, {"claude-code", "Claude Code"}, {"codex", "Codex"},
    {"agy-cli", "Antigravity CLI (agy)"},
}};
// The order here is the order shown, because section_of walks the candidates and not the probe
// rows.
constexpr std::array<Candidate, 5> READY{{
    {"codex", "ChatGPT · Codex"}, {"claude-code", "Claude · Claude Code"}, {"antigravity", "Gemini · Antigravity"},
    {"kimi", "Kimi"}, {"cursor", "Cursor"},
}};
constexpr std::array<Candidate, 3> NOT_SET_UP{{{"anthropic", "Anthropic"}, {"google", "Google"}, {"deepseek", "DeepSeek"}}};
// "claude-code" and "codex" stand in READY too, so one probe row with program_source set is listed
// in both sections.
constexpr std::array<Candidate, 3> PROGRAMS{{{"claude-code", "Claude Code"}, {"codex", "Codex"}, {"agy-cli", "Antigravity CLI (agy)"}}};
// Caps both the detected rows and the names joined in a summary.
constexpr size_t DETECTED_MAX = 4;
// Rows counted on top of the detected ones when the cursor is held in range: with 2 detected there
// are 7 rows, and the cursor goes up to 6.
constexpr size_t DETECTED_FIXED_ROWS = 5;
constexpr uint64_t HISTORY_WARNING_TOKENS = 20'000;

// Gives at most one entry for a candidate, from the first row that has its name and qualifies. A
// row of that name that does not qualify does not end the search, and a candidate without a
// qualifying row is left out.
template <size_t N, class Qualifies>
std::vector<SignInEntry> section_of(const std::array<Candidate, N>& candidates, const std::vector<SignInProbeRow>& rows,
                                    Qualifies qualifies)
{
    std::vector<SignInEntry> entries;
    for (const auto& [name, display] : candidates)
        for (const SignInProbeRow& row : rows)
            if (row.name == name && qualifies(row)) {
                entries.push_back({std::string(name), std::string(display), row.detail});
                break;
            }
    return entries;
}

// Joins the part of each name after its last " · ": "ChatGPT · Codex" and "Kimi" give "Codex,
// Kimi". Entries past the fourth are dropped without a mark.
std::string short_names(const std::vector<SignInEntry>& entries)
{
    std::string joined;
    for (size_t i = 0; i < entries.size() && i < DETECTED_MAX; ++i) {
        const std::string_view display = entries[i].display;
        const size_t dot = display.rfind(" · ");
        if (!joined.empty())
            joined += ", ";
        // The separator's length is taken from the literal because size() counts bytes, and the
        // middle dot takes two of them in UTF-8.
        joined += dot == std::string_view::npos ? display : display.substr(dot + std::string_view(" · ").size());
    }
    return joined;
}

// Reads the probe rows, so it has to run before accounts_refresh moves them away. The summaries
// are made from sections 0 and 1 and so come after them.
void build_overview(SignInSources& sources, const std::vector<SignInProbeRow>& rows)
{
    sources.built = true;
    sources.detected.clear();
    for (const SignInProbeRow& row : rows)
        if (row.featured && sources.detected.size() < DETECTED_MAX)
            sources.detected.push_back({row.name, std::string(sign_in_display_name(row.name)), row.detail});
    sources.sections[0] = section_of(READY, rows, [](const SignInProbeRow& r) { return r.configured || r.program_source; });
    sources.sections[1] = section_of(NOT_SET_UP, rows, [](const SignInProbeRow& r) { return !r.configured && !r.program_source; });
    sources.sections[2] = section_of(PROGRAMS, rows, [](const SignInProbeRow& r) { return r.program_source; });
    sources.summary_ready = short_names(sources.sections[0]);
    sources.summary_missing = short_names(sources.sections[1]);
    // Mode 0 shows the detected rows; mode 1 reads sections[0], mode 2 sections[1], and mode 3 or
    // more the last one.
    const size_t rows_shown = sources.mode == 0 ? sources.detected.size() + DETECTED_FIXED_ROWS
                                                : sources.sections[std::min<size_t>(sources.mode - 1, 2)].size();
    // A rebuilt list may be shorter than the old one: cursor 5 over 3 rows becomes 2. An empty
    // list gives 0, as 0 - 1 would wrap round in size_t.
    if (sources.cursor >= rows_shown)
        sources.cursor = rows_shown == 0 ? 0 : rows_shown - 1;
}

} // namespace

bool peer_relay_key_stored(const state::EnvSource& env)
{
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    if (!store)
        return false;
    // The search goes on past a blank key, so a later "peer-relay" entry can still count. An entry
    // with another kind of credential gives a null pointer here and is passed over.
    for (const accounts::AuthEntry& entry : store->entries)
        if (const auto* key = std::get_if<accounts::ApiKeyCredential>(&entry.credential); key && entry.key == "peer-relay")
            if (!text::trim_unicode_white_space(key->key).empty())
                return true;
    return false;
}

std::string_view sign_in_display_name(std::string_view name)
{
    for (const auto& [key, display] : DISPLAY_NAMES)
        if (key == name)
            return display;
    // An unlisted name comes back as the caller's own view, valid no longer than the caller's
    // text; build_overview copies the result into a string.
    return name;
}

bool sign_in_form_open_afresh(AppState& state, std::optional<std::string_view> source)
{
    SettingsWindow& window = state.accounts_window;
    // The choices depend on credential_rows as they are now, so a caller with newer rows must
    // store them first.
    std::vector<std::string> addresses;
    for (const accounts::CredentialSource& row : state.models->credential_rows)
        addresses.push_back(row.address);
    window.card_focus = false;
    AccountForm form = account_form_new(account_provider_choices(addresses));
    bool chosen = false;
    if (source) {
        const auto found = std::ranges::find_if(form.providers, [&](const ProviderChoice& choice) {
            return choice.name == *source;
        });
        // A source that is not listed leaves the form on the selection it was made with.
        if (found != form.providers.end()) {
            // The selection is set before provider_list_choose, which is handed nothing but the
            // form.
            form.selected = size_t(found - form.providers.begin());
            provider_list_choose(form);
            chosen = true;
        }
    }
    // Replaces a form that was already open, together with what it held.
    window.account_form = std::move(form);
    return chosen;
}

void accounts_refresh(AppState& state, std::vector<accounts::CredentialSource> credentials,
                      std::vector<SignInProbeRow> probes, const state::EnvSource& env)
{
    ModelsState& models = *state.models;
    // Done ahead of the early return below, so the overview is built even when the window itself
    // is left alone.
    if (models.sign_in_sources && !models.sign_in_sources->built)
        build_overview(*models.sign_in_sources, probes);
    // A waiting pick lets the refresh through whatever the window shows. Without one, a closed
    // window or an open form ends it here, so a form being filled in is not reset.
    if (models.sign_in_sources) {
        SignInSources& sources = *models.sign_in_sources;
        if (sources.pending_pick)
            sources.last_pick = std::exchange(sources.pending_pick, std::nullopt);
        else if (!state.accounts_window.open || state.accounts_window.account_form)
            return;
    }

    // From here on both parameters are moved from; later steps read the rows from the models
    // state.
    models.credential_rows = std::move(credentials);
    models.probe_rows = std::move(probes);
    state.accounts_window.open = true;
    state.accounts_window.account_form.reset();
    state.accounts_window.pending_prompt.reset();
    models.peer_relay_key = peer_relay_key_stored(env);
    (void)settings_theme_picker_follow(state);
    // A pick made before the refresh lands in the fresh sign-in form: its source chosen when the
    // form lists it, else the form only opened afresh. A pick comes from outside the window (the
    // set-up guide): with its source chosen, Esc from the fields goes back there (origin 1);
    // otherwise the person chooses here, and Esc goes back to the list first (origin 0).
    if (models.sign_in_sources && models.sign_in_sources->last_pick) {
        // The outer optional says that a pick waits, the inner one whether it names a source. The
        // copy in `pick` must outlive the call, which gets a view of it.
        const std::optional<std::string> pick = std::exchange(models.sign_in_sources->last_pick, std::nullopt).value();
        const bool chosen = sign_in_form_open_afresh(state, pick ? std::optional<std::string_view>(*pick) : std::nullopt);
        // The call above has just set account_form, so it can be dereferenced.
        state.accounts_window.account_form->origin = chosen ? 1 : 0;
    }
    // A section asked for before the refresh is the one the window shows after it.
    if (state.accounts_return_section != SETTINGS_SECTION_LAST)
        settings_open_section(state, std::exchange(state.accounts_return_section, SETTINGS_SECTION_LAST));
    // Comes after the pick: when both wait, this form replaces the one the pick opened.
    if (std::optional<std::string> selection = std::exchange(models.pending_account_selection, std::nullopt))
        (void)sign_in_form_open_afresh(state, *selection);
    models.picker_sync_due = true;
    // The set-up guide's lists are made again when it shows next.
    if (state.setup_wizard)
        state.setup_wizard->lists_due = true;

    // The limit is inclusive: 20'000 tokens bring the notice, 19'999 do not. A refresh that
    // returned early does not get here.
    if (state.history_tokens >= HISTORY_WARNING_TOKENS) {
        const std::string text =
            history_cache_text(state.history_tokens, "the first turn on another model", "before the change ");
        app_push_notice(state, state::translate_ui_text(text), NoticeStyle{}, 0);
    }
}

} // namespace quarnel::app
