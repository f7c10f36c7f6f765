// tui/effects/effect_executor.cpp: the executor's upkeep and its dispatch by effect position.
#include "tui/effects/effect_executor.h"
#include "accounts/usage/pools.h"
#include "app/app_hooks.h"
#include "text/packed_rows.h"
#include "tui/effects/errand_book.h"
#include "tui/effects/errand_results.h"
#include "tui/errands.h"
#include "tui/peer_beat.h"
#include "tui/recap_thread.h"

#include "app/clipboard_paste.h"
#include "app/notices.h"
#include "platform/open_url.h"
#include "platform/wall_clock.h"
#include "render/theme/theme.h"
#include "state/settings/change_cycle.h"
#include "text/terminal_safe.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "session/worker/model_settings_change.h"

#include <optional>

namespace quarnel::tui {

namespace {

// Effect positions of the executor's table that are not the settings writer's.
using app::EFFECT_OPEN_EDITOR;
constexpr uint8_t EFFECT_ATTACH_CLIPBOARD = 6;
constexpr uint8_t EFFECT_GENERATE_IMAGE = 7;
constexpr uint8_t EFFECT_OPEN_URL = 8;
constexpr uint8_t EFFECT_COPY_TEXT = 9;
constexpr uint8_t EFFECT_OPEN_FILE_AT = 10;
constexpr uint8_t EFFECT_DREAM_COMMAND = 27;
constexpr uint8_t EFFECT_SESSION_SETTINGS_FLAGS = 30; // numbers: two flag bytes
constexpr uint8_t EFFECT_LOAD_ROLE_PRESETS = 35;
using app::EFFECT_START_RECAP;
constexpr uint8_t EFFECT_RUN_ON_ACCOUNT = 54;
using app::EFFECT_SIGN_IN_ACCOUNT;
constexpr uint8_t EFFECT_SAVE_ACCESS_KEY = 57; // texts: the account, the ID, the secret
constexpr uint8_t EFFECT_SET_HISTORY_MODE = 58; // texts: the account; numbers: 1 kept at Google, 0 local
constexpr uint8_t EFFECT_SAVE_ACCOUNT = 59;    // texts: provider, alias, key, base url, family, thinking
constexpr uint8_t EFFECT_IMPORT_ERRAND = app::EFFECT_IMPORT_INSTALLATION;
constexpr uint8_t EFFECT_RELOAD_ACCOUNTS_AND_PERMISSIONS = 65;
constexpr uint8_t EFFECT_RELOAD_ACCOUNTS = 66;

// What each position of the executor's table that is not built yet is called in its notice.
struct Unbuilt {
    uint8_t first;
    uint8_t last;
    std::string_view what;
};
constexpr auto each_unbuilt_text = [](auto& row, auto&& text) { text(row.what); };
constexpr auto UNBUILT_PACKED = text::pack_rows(
    [] {
        return std::to_array<Unbuilt>({
            // The editor is the main loop's own when the console reader is at hand; not otherwise.
            {EFFECT_OPEN_EDITOR, EFFECT_OPEN_EDITOR, "the external editor"},
            {EFFECT_DREAM_COMMAND, EFFECT_DREAM_COMMAND, "the memory's dream pass"},
            // The sign-ins are the main loop's own when the console reader is at hand; not otherwise.
            {EFFECT_RUN_ON_ACCOUNT, EFFECT_SIGN_IN_ACCOUNT, "handing the console to a sign-in"},
            {57, EFFECT_IMPORT_ERRAND - 1, "the account errands"},
            {EFFECT_RELOAD_ACCOUNTS_AND_PERMISSIONS, EFFECT_RELOAD_ACCOUNTS, "reloading the accounts"},
        });
    },
    each_unbuilt_text);
constexpr text::RowsView<text::packed_rows<UNBUILT_PACKED, decltype(each_unbuilt_text)>> UNBUILT{};

std::optional<std::string_view> unbuilt_name(uint8_t position)
{
    for (const Unbuilt& row : UNBUILT)
        if (position >= row.first && position <= row.last)
            return row.what;
    return std::nullopt;
}

// Positions whose effect the worker-side routing turns into jobs (the executor does nothing).
bool worker_position(size_t position)
{
    switch (position) {
    case 2: case 3: case 4: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
    case 21: case 23: case 24: case 25: case 26: case 28: case 29: case 31: case 32: case 33: case 34:
    case 36: case 37: case 38: case 43: case 44: case 45: case 46: case 47: case 48: case 51: case 64: case 74:
        return true;
    default:
        return false;
    }
}

bool settings_writer_position(size_t position)
{
    switch (position) {
    case EFFECT_EFFORT_CHANGED: case EFFECT_REMEMBER_SPEED_TIER: case EFFECT_SAVE_THEME: case EFFECT_SAVE_SIDEBAR:
    case EFFECT_SAVE_INDEX_MODE: case EFFECT_SET_CHECKER: case EFFECT_SAVE_CHECKER_DOMAINS:
    case EFFECT_ALLOW_RULE_FOR_PROJECT:
        return true;
    default:
        return false;
    }
}

uint64_t lean_check_mode(state::LeanVerify verify)
{
    return verify == state::LeanVerify::Unset ? uint64_t(state::LeanVerify::Warn) : uint64_t(verify);
}

// The verification pair the worker takes after a settings change: verify_edits as it stands,
// and adaptive_effort with its unset value counted as on.
void post_verification_pair(EffectPlace& place)
{
    const state::Settings& live = place.state.settings;
    uint64_t adaptive = uint64_t(live.adaptive_effort);
    if (live.adaptive_effort == state::SettingToggle::Unset)
        adaptive = 1;
    effect_post(place, session::SessionJob::values(session::SessionJobKind::SettingsFlags, uint64_t(live.verify_edits),
                                                   adaptive));
}

void settings_follow_up(EffectPlace& place, const app::EffectSettingsFollowUp& follow_up)
{
    switch (follow_up.form) {
    case app::SettingsFollowUpForm::Reloaded:
        settings_apply_step(place, follow_up.report);
        if (follow_up.report.relay_changed && place.peers && place.events)
            peer_relay_reconfigure_start(place.peers, place.state.settings, place.config_dir, *place.events);
        if (follow_up.report.output_limit_changed)
            effect_post(place, session::SessionJob::values(session::SessionJobKind::EffortValue,
                                                           follow_up.report.output_limit));
        post_verification_pair(place);
        // The proof-check mode as the settings now hold it (unset: warn, as at the session's
        // start); the `lean_check` offer as `/lean on|off` left it, else as it is.
        effect_post(place, session::SessionJob::values(session::SessionJobKind::LeanCheck, follow_up.report.lean_offer,
                                                       lean_check_mode(place.state.settings.lean_verify)));
        return;
    case app::SettingsFollowUpForm::Written:
        effect_post(place, session::SessionJob::of(session::SessionJobKind::PermissionFlag));
        return;
    case app::SettingsFollowUpForm::Limits:
        effect_post(place, session::SessionJob::of(session::SessionJobKind::CredentialsChanged));
        place.state.errands->pools.reload_request = true;
        return;
    case app::SettingsFollowUpForm::CodexLimits:
        effect_post(place, {session::SessionJobKind::ModelControls,
                            session::ModelSettingsChange{place.state.current_model, 6, std::nullopt, std::nullopt, true}});
        return;
    case app::SettingsFollowUpForm::Model:
        // The command-line side learns the model through the session's own switch; the level the
        // row now shows for it goes with it, so that the next request carries that level.
        if (!place.state.current_model.empty())
            effect_post(place, {session::SessionJobKind::ModelControls,
                                session::ModelSettingsChange{place.state.current_model,
                                                             uint8_t(place.state.effort_level), std::nullopt,
                                                             std::nullopt}});
        return;
    }
}

void save_session_settings(EffectPlace& place)
{
    settings_write_effect(place, app::AppEffect(std::in_place_index<EFFECT_SAVE_SESSION_SETTINGS>));
    const bool notes = place.state.drovik_fullscreen && place.state.settings.notes != state::NotesMode::Off;
    effect_post(place, session::SessionJob::values(session::SessionJobKind::SettingsFlag, notes ? 1 : 0));
    post_verification_pair(place);
}

// The palette of the chosen theme goes on screen with the next frame, which recolours the lines
// already drawn.
void theme_apply(app::AppState& state, const std::vector<std::string>& texts)
{
    if (texts.empty())
        return;
    state.theme_config.name = texts[0];
}

void remembered_one(EffectPlace& place, std::optional<std::string> state::Settings::*field)
{
    const std::optional<std::string>& live = place.state.settings.*field;
    std::optional<std::string>& saved = place.state.models->follow.settings_saved.*field;
    if (live == saved)
        return;
    // A failure is dropped: the choice still holds for this session.
    (void)state::settings_change(place.config_dir, [&](state::Settings& settings) { settings.*field = live; });
    saved = live;
}

} // namespace

void remembered_choices_save(EffectPlace& place)
{
    remembered_one(place, &state::Settings::prompt_button);
    remembered_one(place, &state::Settings::deep_depth);
}

namespace {

// The address as one safe line of a notice, at most 200 characters of it.
std::string link_shown(std::string_view link)
{
    std::string shown;
    text::push_flat_safe_text(link, shown, 200);
    return shown;
}

// Only web addresses reach the browser, on a thread of its own (the opener is waited for there);
// anything else (a file, a script address, a made-up scheme) is only named.
void open_link(app::AppState& state, const std::string& link)
{
    if (link.starts_with("https://") || link.starts_with("http://")) {
        platform::open_url_in_browser_thread(link);
        return;
    }
    app::app_push_notice_plain(
        state, app::notice_text("only http and https addresses are opened: {}", {link_shown(link)}));
}

// The clipboard program the copy names gets the text on the "clipboard" thread; a thread that
// cannot start shows nothing.
void copy_text_run(const app::EffectSlot<EFFECT_COPY_TEXT>& copy)
{
    if (copy.texts.size() < 2 || copy.texts[1].empty())
        return;
    app::CopyRequest request{copy.texts[0], copy.texts[1], {copy.texts.begin() + 2, copy.texts.end()}};
    (void)app::clipboard_copy_start(std::move(request));
}

// The questions the settings window and the set-up guide ask of accounts, each on its errand.
void account_ask_run(EffectPlace& place, const app::EffectSlot<app::EFFECT_ACCOUNT_ASK>& ask)
{
    if (ask.texts.empty())
        return;
    const int64_t kind = ask.numbers.empty() ? app::ACCOUNT_ASK_BALANCE : ask.numbers[0];
    if (!place.errands) {
        // The guide waits on its checking page: its check ends with the reason.
        if (kind == app::ACCOUNT_ASK_SIGN_IN_CHECK)
            errand_result_apply(place.state, {place.host, platform::unix_time_millis() / 1000, place.running_version},
                                {session::ErrandKind::CatalogRefresh, ask.texts[0], true,
                                 Error::not_available("the errands of the command-line side").message()});
        else
            app::hook_missing(place.state, "the errands of the command-line side");
        return;
    }
    ErrandRegistry& errands = *place.errands;
    switch (kind) {
    case app::ACCOUNT_ASK_CATALOG:
        provider_key_question(errands, place.state, ProviderKeyAsk::RefreshCatalogWithStatus, ask.texts[0]);
        return;
    case app::ACCOUNT_ASK_EVERY_BALANCE:
        errand_check_accounts(errands, place.state, ask.texts);
        return;
    case app::ACCOUNT_ASK_SIGN_IN_CHECK:
        errand_sign_in_check(errands, place.state, ask.texts[0]);
        return;
    case app::ACCOUNT_ASK_USAGE:
        provider_key_question(errands, place.state, ProviderKeyAsk::CheckWithValue, ask.texts[0],
                              ask.texts.size() > 1 ? ask.texts[1] : std::string());
        return;
    default:
        provider_key_question(errands, place.state, ProviderKeyAsk::CheckWithStatus, ask.texts[0]);
        return;
    }
}

} // namespace

bool effect_for_worker(const app::AppEffect& effect)
{
    return worker_position(effect.index());
}

ExecuteOutcome app_execute_effect(EffectPlace& place, const app::AppEffect& effect)
{
    ExecuteOutcome outcome;
    price_lookups_step(place);
    remembered_choices_save(place);
    const size_t position = effect.index();
    if (position == size_t(app::AppEffectKind::ErrandResult)) {
        errand_finished_run(place, std::get<app::EffectErrandResult>(effect).errand);
        outcome.used_up = true;
    } else if (position == size_t(app::AppEffectKind::StartTurn)) {
        // The turn itself is the worker's; the model's list price is asked for once.
        turn_price_lookup(place);
    } else if (position == EFFECT_OPEN_URL) {
        open_link(place.state, std::get<app::EffectOpenLink>(effect).link);
    } else if (position == EFFECT_COPY_TEXT) {
        copy_text_run(std::get<EFFECT_COPY_TEXT>(effect));
    } else if (position == EFFECT_OPEN_FILE_AT) {
        const auto& open = std::get<app::EffectOpenFile>(effect);
        file_window_start(place, open.file, open.line);
    } else if (position == EFFECT_ATTACH_CLIPBOARD && place.errands) {
        errand_clipboard(*place.errands, place.state);
    } else if (position == EFFECT_GENERATE_IMAGE && place.errands) {
        const auto& image = std::get<EFFECT_GENERATE_IMAGE>(effect);
        errand_image(*place.errands, place.state, image.texts.empty() ? std::string() : image.texts[0]);
    } else if (position == EFFECT_ATTACH_CLIPBOARD || position == EFFECT_GENERATE_IMAGE) {
        app::hook_missing(place.state, "the errands of the command-line side");
    } else if (position == size_t(app::AppEffectKind::SettingsFollowUp)) {
        settings_follow_up(place, std::get<app::EffectSettingsFollowUp>(effect));
    } else if (position == EFFECT_SAVE_THEME) {
        theme_apply(place.state, std::get<EFFECT_SAVE_THEME>(effect).texts);
        settings_write_effect(place, effect);
    } else if (position == EFFECT_EFFORT_CHANGED) {
        settings_write_effect(place, effect);
        // The session's agent takes the level for its next request.
        const auto& chosen = std::get<EFFECT_EFFORT_CHANGED>(effect);
        if (chosen.numbers.size() > 1)
            effect_post(place, session::SessionJob::values(session::SessionJobKind::EffortLevelSet,
                                                           uint64_t(chosen.numbers[1])));
    } else if (settings_writer_position(position) || position == EFFECT_PEERS) {
        settings_write_effect(place, effect);
    } else if (position == EFFECT_SAVE_SESSION_SETTINGS) {
        save_session_settings(place);
    } else if (position == EFFECT_SESSION_SETTINGS_FLAGS) {
        const auto& flags = std::get<EFFECT_SESSION_SETTINGS_FLAGS>(effect);
        if (flags.numbers.size() > 1 && flags.numbers[1] != 0)
            save_session_settings(place);
    } else if (position == app::EFFECT_USE_LIMIT_RESET) {
        // `/usage reset` asked, and asked again: the account's limit reset is used on an errand.
        const auto& reset = std::get<app::EFFECT_USE_LIMIT_RESET>(effect);
        if (place.errands && !reset.texts.empty())
            provider_key_question(*place.errands, place.state, ProviderKeyAsk::ResetLimits, reset.texts[0]);
        else if (!place.errands)
            app::hook_missing(place.state, "the errands of the command-line side");
        outcome.used_up = true;
    } else if (position == EFFECT_SAVE_ACCOUNT && place.errands) {
        const auto& save = std::get<EFFECT_SAVE_ACCOUNT>(effect);
        if (save.texts.size() >= 6) {
            accounts::KeySignInForm form{save.texts[2], save.texts[3], save.texts[4], std::nullopt};
            if (!save.numbers.empty() && save.numbers[0] != 0)
                form.thinking_off = save.texts[5];
            form.saved_account = save.numbers.size() > 1 && save.numbers[1] != 0;
            errand_save_account(*place.errands, place.state, save.texts[0], save.texts[1], std::move(form));
        }
    } else if (position == EFFECT_SAVE_ACCESS_KEY && place.errands) {
        const auto& keep = std::get<EFFECT_SAVE_ACCESS_KEY>(effect);
        if (keep.texts.size() >= 3)
            errand_save_access_key(*place.errands, place.state, keep.texts[0], keep.texts[1], keep.texts[2]);
    } else if (position == EFFECT_SET_HISTORY_MODE && place.errands) {
        const auto& mode = std::get<EFFECT_SET_HISTORY_MODE>(effect);
        if (!mode.texts.empty())
            errand_set_history_mode(*place.errands, place.state, mode.texts[0],
                                    !mode.numbers.empty() && mode.numbers[0] != 0);
    } else if (position == app::EFFECT_ACCOUNT_ASK) {
        account_ask_run(place, std::get<app::EFFECT_ACCOUNT_ASK>(effect));
        outcome.used_up = true;
    } else if (position == EFFECT_IMPORT_ERRAND && place.errands) {
        errand_import(*place.errands, place.state);
    } else if (position == EFFECT_SYNC_ROLES_FROM_POOLS) {
        // pools.toml is written by the host on an errand from the composites and roles the
        // window holds (the text is their rendering, for the roles); the roles leave
        // settings.toml here.
        const auto& sync = std::get<EFFECT_SYNC_ROLES_FROM_POOLS>(effect);
        if (place.errands && !sync.texts.empty())
            errand_pools_write(*place.errands, place.state,
                               accounts::PoolsFile{place.state.models->composites, place.state.models->pool_roles, false, {}});
        settings_write_effect(place, effect);
    } else if (position == EFFECT_LOAD_ROLE_PRESETS) {
        app::hook_missing(place.state, "the role presets");
        outcome.used_up = true;
    } else if (position == EFFECT_START_RECAP) {
        // While a turn holds the worker the recap gets a thread of its own; otherwise the worker
        // is free and takes it.
        outcome.used_up = spawn_recap_thread(RecapServices{place.providers, place.events, {}}, place.state, effect);
    } else if (const std::optional<std::string_view> what = unbuilt_name(uint8_t(position))) {
        app::hook_missing(place.state, *what);
    }
    return outcome;
}

} // namespace quarnel::tui
