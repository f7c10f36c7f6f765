/*
 * Brings a new read of settings.toml into the running session. settings_reload_on_change restores
 * the previous value of items with warnings, lays the session's unwritten edits over the file, and
 * compares the settings before and after to decide on notices, callbacks and the report it
 * returns. Two copies carry this: `ctx.settings` is what is in force, and `follow.settings_saved`
 * is what the file last gave, the base that tells the session's own edits apart. The order of its
 * steps matters, because several of them need the old copies before they are replaced.
 */
#include "app/settings/settings_follow.h"

#include "state/lang/lang.h"
#include "state/settings/changed_copy.h"
#include "state/settings/check/syntax.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/permission_mode.h"
#include "state/settings/sections.h"

namespace quarnel::app {

namespace {

using state::KeyedValue;
using state::Settings;

constexpr std::string_view REMOVED_NOTICE =
    "settings.toml was removed: this session keeps its settings, a new one starts with the defaults";
constexpr std::string_view RESTART_NOTICE = "settings.toml: {} changed — in force after a restart of this session";
constexpr std::string_view FOLLOWS_NOTICE = "settings.toml was changed outside this session: the session follows it";
constexpr std::string_view STRICTER_NOTICE = "permissions: {} — chosen outside this session";
// The three places take the wanted mode, the session's current mode and the wanted mode again;
// follow_permission passes them in that order.
constexpr std::string_view LOOSER_NOTICE =
    "permissions {} were chosen outside this session; this one stays in {} — /permissions {} to follow";

// Replaces whatever `fresh` has under the key with the saved entries, appended at the end. If
// `saved` has none, the key is gone from `fresh` too, so a bad new entry does not survive.
template <class V>
void keep_entry(std::vector<KeyedValue<V>>& fresh, const std::vector<KeyedValue<V>>& saved, const std::string& key)
{
    std::erase_if(fresh, [&](const KeyedValue<V>& e) { return e.key == key; });
    for (const KeyedValue<V>& e : saved)
        if (e.key == key)
            fresh.push_back(e);
}

// A [tiers] entry kept from the saved file; "standard" is the empty word.
void keep_tier(Settings& fresh, const Settings& saved, const std::string& key)
{
    keep_entry(fresh.model_tiers, saved.model_tiers, key);
    // Runs after the copy, so a saved "standard" ends up in the same empty form that stands for it
    // elsewhere.
    for (KeyedValue<std::string>& e : fresh.model_tiers)
        if (e.key == key && e.value == "standard")
            e.value.clear();
}

// The item a warning names keeps its previous value.
void keep_previous(Settings& fresh, const Settings& saved, const state::SettingsWarning& warning)
{
    // A warning that names no item has nothing to restore.
    if (!warning.key)
        return;
    const std::string& key = *warning.key;
    // What `key` means depends on the kind: for Value it is the name of a setting, for the entry
    // kinds the key of one entry in a list.
    switch (warning.kind) {
    case state::SettingsWarningKind::Value:
        state::settings_copy_key_by_name(fresh, saved, key);
        break;
    case state::SettingsWarningKind::Effort:
        // When the saved settings give no effort for this key, `fresh` is left as it was read.
        if (auto word = state::settings_effort_for_model(saved, key))
            state::settings_set_model_effort(fresh, key, *word);
        break;
    case state::SettingsWarningKind::Window:
        keep_entry(fresh.model_windows, saved.model_windows, key);
        break;
    case state::SettingsWarningKind::OutputLimit:
        keep_entry(fresh.model_output_limits, saved.model_output_limits, key);
        break;
    case state::SettingsWarningKind::SpeedTier:
        keep_tier(fresh, saved, key);
        break;
    case state::SettingsWarningKind::AccountName:
        keep_entry(fresh.account_names, saved.account_names, key);
        break;
    case state::SettingsWarningKind::EffortLevels:
        keep_entry(fresh.model_levels, saved.model_levels, key);
        break;
    case state::SettingsWarningKind::EnvVar:
        keep_entry(fresh.bash_env, saved.bash_env, key);
        break;
    case state::SettingsWarningKind::Fatal:
        break;
    }
}

void push(SettingsFollowContext& ctx, const std::string& text)
{
    if (ctx.push_notice)
        ctx.push_notice(text);
}

// The effort the settings give a model: its entry, else the reference's own suffix, else `effort`.
std::optional<ai::EffortLevel> effort_for(const Settings& s, std::string_view model_ref)
{
    // Drops what follows the last '@', so "m@x" is looked up as "m"; without an '@', rfind gives
    // npos and the whole reference is kept.
    const std::string_view name = model_ref.substr(0, model_ref.rfind('@'));
    for (const KeyedValue<ai::EffortLevel>& e : s.model_efforts)
        if (e.key == name)
            return e.value;
    if (auto suffix = ai::model_split_effort_suffix(name).level)
        return suffix;
    return s.effort;
}

std::optional<uint64_t> output_entry(const Settings& s, std::string_view name)
{
    for (const KeyedValue<uint64_t>& e : s.model_output_limits)
        if (e.key == name)
            return e.value;
    return std::nullopt;
}

// Finds changed keys by undoing them one at a time: if putting the old value back leaves the
// settings equal to `after`, that key did not change. `all_back` undoes them all, so any
// difference left against `before` lies outside the restart keys. With restart key A going from 1
// to 2 and another key B from 1 to 3, the result is "A" and `others_changed` is true, because B
// still differs.
std::string restart_keys_changed(const Settings& before, const Settings& after, bool& others_changed)
{
    std::string names;
    Settings all_back = after;
    for (std::string_view key : SETTINGS_RESTART_KEYS) {
        Settings one_back = after;
        state::settings_copy_key_by_name(one_back, before, key);
        state::settings_copy_key_by_name(all_back, before, key);
        if (state::settings_equal(one_back, after))
            continue;
        if (!names.empty())
            names += ", ";
        names += key;
    }
    others_changed = !state::settings_equal(all_back, before);
    return names;
}

void follow_permission(SettingsFollowContext& ctx, const Settings& before, const Settings& after)
{
    if (!after.permission || after.permission == before.permission || !ctx.permission)
        return;
    // Compared with the mode in effect, not with the old setting, since the session may have
    // chosen a mode of its own.
    const state::PermissionMode current = ctx.permission->effective();
    const state::PermissionMode wanted = *after.permission;
    if (wanted == current)
        return;
    // Relies on the enum running from strictest to loosest; a mode inserted out of order would let
    // a looser choice be taken without asking. A looser mode only gets the notice below.
    if (uint8_t(wanted) < uint8_t(current)) {
        // Stricter than the session: a tighter choice made anywhere is safe to take at once.
        ctx.permission->choose(wanted);
        push(ctx, state::translate_filled(STRICTER_NOTICE, {state::permit_mode_word(wanted)}));
        return;
    }
    push(ctx, state::translate_filled(LOOSER_NOTICE, {state::permit_mode_word(wanted), state::permit_mode_word(current),
                                                      state::permit_mode_word(wanted)}));
}

void compare_roles(SettingsFollowContext& ctx, SettingsReloadReport& report, const Settings& before,
                   const Settings& after)
{
    // The checker and its effort are reported as a pair even if only one changed. An unset name is
    // reported as an empty string, which keeps "now unset" apart from "not changed".
    if (before.checker != after.checker || before.checker_effort != after.checker_effort) {
        report.checker = after.checker.value_or(std::string());
        report.checker_effort = after.checker_effort;
    }
    if (before.compactor != after.compactor)
        report.compactor = after.compactor.value_or(std::string());
    (void)ctx;
}

void follow_output_limit(SettingsFollowContext& ctx, SettingsReloadReport& report, const Settings& before,
                         const Settings& file)
{
    // Entries are keyed without the account part, so the '@' suffix goes before the lookups and
    // the comparison with the override.
    const std::string_view model = ctx.current_model.substr(0, ctx.current_model.rfind('@'));
    // An override counts only for the current model; one made for another model does not hold back
    // the file's value.
    const bool overridden = ctx.output_limit_override && ctx.output_limit_override->first == model;
    const std::optional<uint64_t> old_entry = output_entry(before, model);
    const std::optional<uint64_t> new_entry = output_entry(file, model);
    bool changed = false;
    // A missing entry is a change only if there was one before. Going from 8000 to 16000, or from
    // 8000 to no entry, counts, unless the session overrides the limit.
    if (!new_entry)
        changed = old_entry && !overridden;
    else
        changed = !overridden && old_entry != new_entry;
    if (!changed)
        return;
    // The change is judged by the file's entry, but the figure comes from `ctx.settings`, which
    // includes unwritten edits. It is capped to 32 bits, so 5000000000 becomes 4294967295; with no
    // entry the figure keeps its default.
    report.output_limit_changed = true;
    if (overridden)
        report.output_limit = ctx.output_limit_override->second;
    else if (auto in_use = output_entry(ctx.settings, model))
        report.output_limit = uint32_t(std::min<uint64_t>(*in_use, UINT32_MAX));
}

// A further relay setting has to be compared here as well, or a change to it would leave
// `relay_changed` false.
bool relay_differs(const Settings& a, const Settings& b)
{
    return a.peers_remote != b.peers_remote || a.peers_relay_route != b.peers_relay_route ||
           a.peers_relay_url != b.peers_relay_url || a.peers_relay_machine != b.peers_relay_machine ||
           a.peers_relay_pin != b.peers_relay_pin || a.peers_relay_ca != b.peers_relay_ca;
}

} // namespace

// Returns whether the content width changed, so the caller can tell if text has to be laid out
// again.
bool panel_layout_for_sidebar(PanelLayout& layout, state::SidebarMode sidebar)
{
    const uint16_t before = layout.content_width;
    // Wide needs 138 columns, which leaves 138 - 52 = 86 for the content, the same as the normal
    // panel at its minimum of 120 - 34. A Wide sidebar on 130 columns falls back to the normal
    // panel and leaves 96.
    if (sidebar == state::SidebarMode::Wide && layout.side_panel_on && layout.term_cols >= 138) {
        layout.side_panel_widths = {52, 49, 25, 17};
        layout.content_width = layout.term_cols - 52;
    } else {
        layout.side_panel_widths = {34, 31, 16, 8};
        // Compact and Auto get the same widths here; with the sidebar off, the panel off or fewer
        // than 120 columns the content takes the full width.
        const bool shown = sidebar != state::SidebarMode::Off && layout.side_panel_on && layout.term_cols >= 120;
        layout.content_width = shown ? layout.term_cols - 34 : layout.term_cols;
    }
    return layout.content_width != before;
}

// The same warning is shown once while it persists over repeated reads. Passing no warning clears
// the memory, so a mistake that is corrected and then made again is announced again.
void settings_warning_notice(SettingsFollowContext& ctx, const std::optional<std::string>& warning)
{
    if (warning && warning != ctx.follow.last_settings_warning)
        push(ctx, *warning);
    ctx.follow.last_settings_warning = warning;
}

SettingsReloadReport settings_reload_on_change(SettingsFollowContext& ctx, agent::SettingsLoadResult read,
                                               std::chrono::steady_clock::time_point read_at)
{
    SettingsReloadReport report;
    SettingsFollowState& follow = ctx.follow;
    // A read from before the session's own read after its last write holds what the file said
    // before that write.
    if (follow.settings_read_at && read_at < *follow.settings_read_at)
        return report;

    switch (read.kind) {
    case agent::SettingsLoadResult::Kind::Failed:
        // A failed read changes no settings; the session goes on with those it has.
        settings_warning_notice(ctx, state::settings_format_warning(read.failure, 0));
        return report;
    case agent::SettingsLoadResult::Kind::NoFile:
        follow.last_settings_warning.reset();
        // Clearing the flag makes the removal notice appear once, and a session that never saw a
        // file gets none. Settings in force and the saved copy stay untouched.
        if (follow.settings_file_seen) {
            follow.settings_file_seen = false;
            push(ctx, std::string(state::translate_ui_text(REMOVED_NOTICE)));
        }
        return report;
    case agent::SettingsLoadResult::Kind::Loaded:
        break;
    }

    follow.settings_file_seen = true;
    Settings fresh = std::move(read.settings);
    std::vector<state::SettingsWarning> warnings = std::move(read.warnings);
    // The catalog check adds its warning to the list before the loop below, so a tier it objects
    // to goes back to its previous value like any other item.
    if (ctx.catalog)
        if (auto tier = agent::speed_tier_catalog_check(fresh, ctx.current_account, ctx.current_model, *ctx.catalog))
            warnings.push_back(*tier);
    // Must run while `settings_saved` still holds the previous read, since that is where the old
    // values come from.
    for (const state::SettingsWarning& warning : warnings)
        keep_previous(fresh, follow.settings_saved, warning);
    // Only the first warning is worded, with the number of the others: three warnings pass 2.
    if (warnings.empty())
        settings_warning_notice(ctx, std::nullopt);
    else
        settings_warning_notice(ctx, state::settings_format_warning(warnings.front(), warnings.size() - 1));

    // A copy, because `ctx.settings` is overwritten next and every comparison below needs the old
    // values.
    const Settings before = ctx.settings;
    // The session's edits not written yet stay in force over the file read again (the file may
    // be this session's own last write, seen by the watch after the next edit was made).
    ctx.settings = fresh;
    // Has to come before `settings_saved` is replaced, as an edit is what differs between `before`
    // and that base. If the base has sidebar Auto, the session Wide and the file a new effort, the
    // result is Wide with the new effort.
    state::settings_merge_changes(ctx.settings, before, follow.settings_saved);
    follow.settings_saved = std::move(fresh);
    // Called ahead of the equality check, so the figures are refreshed even when the settings in
    // force come out the same.
    if (ctx.refresh_model_figures)
        ctx.refresh_model_figures();
    if (state::settings_equal(before, ctx.settings))
        return report;
    const Settings& after = ctx.settings;

    bool others_changed = false;
    const std::string restart = restart_keys_changed(before, after, others_changed);
    if (others_changed && ctx.flash_notice)
        ctx.flash_notice(std::string(state::translate_ui_text(FOLLOWS_NOTICE)));
    if (!restart.empty())
        push(ctx, state::translate_filled(RESTART_NOTICE, {restart}));

    compare_roles(ctx, report, before, after);
    // Compares the resulting effort of the current model, so a new entry for another model, or a
    // changed default that an entry hides, triggers nothing.
    if (effort_for(before, ctx.current_model) != effort_for(after, ctx.current_model) && ctx.effort_resync)
        report.effort = ctx.effort_resync();
    follow_permission(ctx, before, after);
    if (before.sidebar != after.sidebar && ctx.sidebar_changed)
        ctx.sidebar_changed(after.sidebar);
    // `settings_saved` already holds the new read at this point, so this compares the old settings
    // in force with the file itself.
    follow_output_limit(ctx, report, before, follow.settings_saved);
    report.relay_changed = relay_differs(before, after);
    return report;
}

} // namespace quarnel::app
