// tui/effects/settings_writer.cpp: the settings writer's branches for the UI's own controls and
// the after-write ending.
#include "tui/effects/settings_writer.h"
#include "app/app_hooks.h"

#include "tui/effects/settings_writer_roles.h"

#include <limits>

#include "agent/settings/load_checked.h"
#include "app/models/checker_share.h"
#include "app/notices.h"
#include "app/settings/settings_file_write.h"
#include "app/settings/settings_reload.h"
#include "keys/app_helpers.h"
#include "keys/preference_choices.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/antigravity_efforts.h"
#include "state/settings/change_cycle.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/load.h"
#include "state/settings/model_setting_ops.h"
#include "state/settings/sections.h"
#include "app/models/models_state.h"

namespace quarnel::tui {

namespace {

// get_if gives null when the effect holds another alternative. The dispatcher switches on the
// effect's index before it dereferences the result, so a new caller must make the same match first
// or test the pointer.
template <uint8_t N>
const app::EffectSlot<N>* slot_of(const app::AppEffect& effect)
{
    return std::get_if<N>(&effect);
}

// A missing text reads as an empty string, so an effect with fewer texts than expected does not
// index past the end. For the checker choice, no text at all is how a cleared model arrives.
std::string text_at(const std::vector<std::string>& texts, size_t index)
{
    return index < texts.size() ? texts[index] : std::string();
}

// The caller picks what a missing number means: the effort level falls back to Medium, the sidebar
// to Auto, and the peers case to -1, which matches no inner case.
int64_t number_at(const std::vector<int64_t>& numbers, size_t index, int64_t otherwise = 0)
{
    return index < numbers.size() ? numbers[index] : otherwise;
}

// The model part of the session's current model reference.
std::string current_model_name(const app::AppState& state)
{
    return std::string(state::model_ref_split(state.current_model).name);
}

// The output limit in force for the model: the session's own when set for this very model, else
// the settings' [output] entry (capped to 32 bits), else none.
std::optional<uint64_t> output_limit_in_force(const app::AppState& state, std::string_view model)
{
    // An override kept for another model is passed over, so after a model switch the settings'
    // entry for the new model counts again.
    if (const auto& own = state.models->output_limit_override; own && own->first == model)
        return own->second;
    // The first entry with the model's name wins. The cap keeps the value within 32 bits: an entry
    // of 5000000000 comes out as 4294967295.
    for (const state::KeyedValue<uint64_t>& entry : state.settings.model_output_limits)
        if (entry.key == model)
            return std::min<uint64_t>(entry.value, std::numeric_limits<uint32_t>::max());
    return std::nullopt;
}

// Gives the entry as it is stored, without the 32-bit cap that output_limit_in_force applies. An
// entry of 5000000000 therefore compares as different from the limit in force, 4294967295, and
// effort_changed then stores the capped value.
std::optional<uint64_t> file_output_limit(const state::Settings& settings, std::string_view model)
{
    for (const state::KeyedValue<uint64_t>& entry : settings.model_output_limits)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

void effort_changed(EffectPlace& place, const app::EffectSlot<EFFECT_EFFORT_CHANGED>& effect)
{
    // A level that was not marked as saved, or an effect without numbers, ends here: nothing is
    // written and no notice appears.
    const bool saved = number_at(effect.numbers, 0) != 0;
    if (!saved || !place.config_dir)
        return;
    const auto level = static_cast<ai::EffortLevel>(number_at(effect.numbers, 1, int64_t(ai::EffortLevel::Medium)));
    const std::string model = current_model_name(place.state);
    // Worked out from the session before either change runs, so both the comparison and the write
    // below use the limit the person was working with.
    const std::optional<uint64_t> limit = output_limit_in_force(place.state, model);
    const std::string_view word = ai::effort_word(level);
    auto first = state::settings_change(place.config_dir, [&](state::Settings& settings) {
        state::settings_set_model_effort(settings, model, word);
    });
    if (!first) {
        settings_failed_notice(place, "the effort level was not remembered: {}", {first.error().message()});
        return;
    }
    // The limit goes through a change cycle of its own. The comparison is made inside it, against
    // the settings the cycle hands over and not the session's copy; when both agree, the settings
    // are left as they are. A limit of none is passed on as none when the settings still have an
    // entry.
    auto second = state::settings_change(place.config_dir, [&](state::Settings& settings) {
        if (file_output_limit(settings, model) != limit)
            state::settings_set_model_output_limit(settings, model, limit);
    });
    if (!second) {
        settings_failed_notice(place, "the effort level was not remembered: {}", {second.error().message()});
        return;
    }
    settings_after_write(place);
}

void remember_speed_tier(EffectPlace& place, const app::EffectSlot<EFFECT_REMEMBER_SPEED_TIER>& effect)
{
    // The session's next request carries the tier, written to the file or not: the reload after
    // the write sees no change, as the settings in force hold it already.
    effect_post(place, session::SessionJob::text(session::SessionJobKind::SpeedTier, text_at(effect.texts, 0)));
    // The job above is already posted, so without a settings directory the tier still reaches the
    // session and just is not remembered.
    if (!place.config_dir)
        return;
    if (app::settings_files_write(place.state, place.config_dir, text_at(effect.texts, 0)))
        settings_after_write(place);
}

void save_theme(EffectPlace& place, const app::EffectSlot<EFFECT_SAVE_THEME>& effect)
{
    const std::string name = text_at(effect.texts, 0);
    // Ends in one of two ways: an error becomes a transcript notice and the reload is skipped, or
    // the success is flashed and the file is read back.
    auto change = state::settings_change(place.config_dir, [&](state::Settings& settings) { settings.theme = name; });
    if (!change) {
        settings_failed_notice(place, "the theme is in force, but was not written: {}", {change.error().message()});
        return;
    }
    settings_written_flash(place, app::notice_text("theme {}: written into settings.toml", {name}));
    settings_after_write(place);
}

void save_sidebar(EffectPlace& place, const app::EffectSlot<EFFECT_SAVE_SIDEBAR>& effect)
{
    const auto mode = static_cast<state::SidebarMode>(number_at(effect.numbers, 0, int64_t(state::SidebarMode::Auto)));
    const app::SettingsSaveResult saved = app::settings_files_save(place.config_dir, mode);
    if (saved.error) {
        // The save may report an error without its cause; the fallback gives the notice an error
        // to show in that case.
        app::settings_save_failed_notice(place.state, mode, saved.failure.value_or(Error::not_available("the settings")));
        return;
    }
    std::string text = app::notice_text("{}: written into settings.toml",
                                        {state::translate_ui_text(app::sidebar_change_words(mode))});
    // Just the change to Off gets the F4 hint, added after the sentence about the file; the bytes
    // \xC2\xB7 are a middle dot in UTF-8.
    if (mode == state::SidebarMode::Off)
        text += state::translate_ui_text(" \xC2\xB7 F4 shows it");
    settings_written_flash(place, text);
    settings_after_write(place);
}

std::string_view index_mode_word(state::IndexMode mode)
{
    switch (mode) {
    case state::IndexMode::On: return "on";
    case state::IndexMode::Off: return "off";
    case state::IndexMode::Auto:
    case state::IndexMode::Unset: return "auto";
    }
    // Reached when the value matches no enumerator, which is possible because the mode is cast
    // from a plain number; it then reads as auto.
    return "auto";
}

void save_index_mode(EffectPlace& place, const app::EffectSlot<EFFECT_SAVE_INDEX_MODE>& effect)
{
    auto mode = static_cast<state::IndexMode>(number_at(effect.numbers, 0, int64_t(state::IndexMode::Auto)));
    // Unset is turned into Auto before the write, so the stored value agrees with the word "auto"
    // in the label.
    if (mode == state::IndexMode::Unset)
        mode = state::IndexMode::Auto;
    // The prefix is translated, the mode word is not. One label, such as "code index off", serves
    // both the failure notice and the success flash.
    const std::string label = std::string(state::translate_ui_text("code index ")) + std::string(index_mode_word(mode));
    auto change = state::settings_change(place.config_dir, [&](state::Settings& settings) { settings.index = mode; });
    if (!change) {
        settings_failed_notice(place, "{} for this session, but not written: {}", {label, change.error().message()});
        return;
    }
    settings_written_flash(place, app::notice_text("{}: written into settings.toml", {label}));
    settings_after_write(place);
}

// The session's peer hub was made at its start (peers were on then): switching peers on again
// is in force at once; without one it takes effect with the next session.
bool peer_service_running(const EffectPlace& place) { return place.peers != nullptr; }

void peers_switch(EffectPlace& place, const app::EffectPeerAction& effect)
{
    // The first number is the inner case the dispatcher has already tested, so the switch sits at
    // index 1: {4, 1} turns peers on, {4, 0} or a lone {4} turns them off.
    const bool on = number_at(effect.numbers, 1) != 0;
    std::string_view label = "peers off: letters are held here, and the next session has none";
    if (on)
        label = peer_service_running(place) ? "peers on" : "peers on from the next session";
    // Switching on stores Unset, not an explicit on value; Off is the one state this branch spells
    // out in the settings.
    auto change = state::settings_change(place.config_dir, [&](state::Settings& settings) {
        settings.peers = on ? state::SettingToggle::Unset : state::SettingToggle::Off;
    });
    if (!change) {
        settings_failed_notice(place, "{}, but not written: {}", {state::translate_ui_text(label), change.error().message()});
        return;
    }
    settings_written_flash(place, app::notice_text("{} \xC2\xB7 written into settings.toml", {state::translate_ui_text(label)}));
    settings_after_write(place);
}

} // namespace

void settings_written_flash(EffectPlace& place, std::string_view text)
{
    app::flash_for(place.state, std::string(text), place.now);
}

// The values are views. A temporary string named in the braces lives until the end of the calling
// expression, which is long enough for the text to be filled here, but the views must not be kept.
void settings_failed_notice(EffectPlace& place, std::string_view english_template,
                            std::initializer_list<std::string_view> values)
{
    keys::app_push_notice_via_session(place.state, app::notice_text(english_template, values));
}

// The first test matters: calling an empty std::function throws std::bad_function_call. Most
// callers here ignore the result, so a dropped job does not undo a write.
bool effect_post(EffectPlace& place, session::SessionJob job)
{
    return place.post && place.post(std::move(job));
}

void settings_apply_step(EffectPlace& place, const app::SettingsReloadReport& report)
{
    // The checker choice in force: the file's first, then a choice the reload reported.
    app::settings_mirror_update(place.state);
    // The subagent runner follows the file's lanes and time limit as the window's edits do.
    keys::subagent_limits_apply(place.state);
    // Must come after the mirror update above, or that would overwrite the reported choice. A
    // report without a checker effort stores the unset byte.
    if (report.checker)
        app::checker_share_store(place.state, *report.checker,
                                 report.checker_effort ? uint8_t(*report.checker_effort) : app::CHECKER_EFFORT_UNSET);
    // Three cases: no value means the compactor did not change and nothing is posted; an empty
    // string posts the job without a text; any other string is posted as the text.
    if (report.compactor) {
        std::optional<std::string> text;
        if (!report.compactor->empty())
            text = *report.compactor;
        effect_post(place, {session::SessionJobKind::AgentHook, std::move(text)});
    }
    if (!report.effort)
        return;
    const ai::EffortLevel level = *report.effort;
    session::SessionJobKind kind = session::SessionJobKind::EffortLevelSet;
    // Example: with level Max and "max" in the settings for the current model, the per-model job
    // is posted. If the settings name another level or none, the plain job goes out. Levels other
    // than xhigh and max skip the lookup.
    if (level == ai::EffortLevel::Xhigh || level == ai::EffortLevel::Max) {
        const std::optional<std::string> configured =
            state::settings_effort_for_model(place.state.settings, place.state.current_model);
        if (configured && *configured == ai::effort_word(level))
            kind = session::SessionJobKind::EffortLevelPerModel;
    }
    effect_post(place, session::SessionJob::values(kind, uint64_t(level)));
}

void settings_after_write(EffectPlace& place)
{
    if (!place.config_dir)
        return;
    // A file removed since the write reloads as no file; one that cannot be read keeps the session's settings.
    // The watch's reads made before this one are of the file before the write: they are passed over.
    const std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now();
    // The instant is taken before the file is read, so it cannot be later than the content it
    // stands for. The same instant goes to the reload below.
    place.state.models->follow.settings_read_at = read_at;
    agent::SettingsLoadResult read;
    Result<std::optional<std::string>> text = state::settings_read_if_present(*place.config_dir);
    // A read error is handed to the loader as a failed result. A missing file skips both branches
    // and leaves the default-constructed result. In the last branch the first star opens the
    // Result, the second the optional.
    if (!text)
        read = agent::settings_load_checked(Result<std::string>(std::unexpected(text.error())));
    else if (*text)
        read = agent::settings_load_checked(Result<std::string>(std::move(**text)));
    // Changes just the settings in memory, and does so before the reload compares and adopts them;
    // the file is not written here.
    if (read.kind == agent::SettingsLoadResult::Kind::Loaded)
        state::settings_migrate_antigravity_efforts(read.settings);
    const app::SettingsReloadReport report = app::app_settings_reload(place.state, std::move(read), read_at);
    if (report.empty())
        return;
    settings_apply_step(place, report);
    // The output limit is posted here and not in settings_apply_step, so another caller of that
    // step has to send this job itself. It follows the compactor and effort jobs.
    if (report.output_limit_changed)
        effect_post(place, session::SessionJob::values(session::SessionJobKind::EffortValue, report.output_limit));
}

// The switch is on the variant's position, so each constant must stay equal to the place of its
// alternative in AppEffect.
void settings_write_effect(EffectPlace& place, const app::AppEffect& effect)
{
    switch (effect.index()) {
    case EFFECT_EFFORT_CHANGED:
        effort_changed(place, *slot_of<EFFECT_EFFORT_CHANGED>(effect));
        return;
    case EFFECT_REMEMBER_SPEED_TIER:
        remember_speed_tier(place, *slot_of<EFFECT_REMEMBER_SPEED_TIER>(effect));
        return;
    case EFFECT_SAVE_THEME:
        save_theme(place, *slot_of<EFFECT_SAVE_THEME>(effect));
        return;
    case EFFECT_SAVE_SIDEBAR:
        save_sidebar(place, *slot_of<EFFECT_SAVE_SIDEBAR>(effect));
        return;
    case EFFECT_SAVE_INDEX_MODE:
        save_index_mode(place, *slot_of<EFFECT_SAVE_INDEX_MODE>(effect));
        return;
    case EFFECT_PEERS: {
        const auto& peers = std::get<app::EffectPeerAction>(effect);
        // The effect carries other inner cases too; they are left alone here. An effect without
        // numbers reads as -1 and is passed over as well.
        if (number_at(peers.numbers, 0, -1) == PEERS_SWITCH_CASE)
            peers_switch(place, peers);
        return;
    }
    case EFFECT_SET_CHECKER: {
        // Nothing is written to a file: the choice is in force for this session at once.
        const auto* checker = slot_of<EFFECT_SET_CHECKER>(effect);
        app::checker_share_store(place.state, text_at(checker->texts, 0),
                                 uint8_t(number_at(checker->numbers, 0, app::CHECKER_EFFORT_UNSET)));
        return;
    }
    case EFFECT_SYNC_ROLES_FROM_POOLS:
        // text_at returns a new string that lives until this call ends; the callee takes a view of
        // it and must not store that view.
        sync_roles_from_pools(place, text_at(slot_of<EFFECT_SYNC_ROLES_FROM_POOLS>(effect)->texts, 0));
        return;
    case EFFECT_SAVE_CHECKER_DOMAINS:
        save_checker_domains(place, uint8_t(number_at(slot_of<EFFECT_SAVE_CHECKER_DOMAINS>(effect)->numbers, 0)));
        return;
    case EFFECT_ALLOW_RULE_FOR_PROJECT:
        permissions_allow_rule_write(place, text_at(slot_of<EFFECT_ALLOW_RULE_FOR_PROJECT>(effect)->texts, 0));
        return;
    case EFFECT_SAVE_SESSION_SETTINGS:
        save_session_settings_write(place);
        return;
    default:
        return;
    }
}

} // namespace quarnel::tui
