// tui/effects/settings_writer_roles.cpp: the settings writer's branches that keep roles and
// permission rules on disk: the roles pools.toml now gives leave settings.toml, and the
// project's unchecked checker domains and allow rules go into the person's permissions.toml.
#include "tui/effects/settings_writer_roles.h"

#include <array>

#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/frame_state.h"
#include "app/run_utils.h"
#include "session/app_event_parts.h"
#include "state/settings/changed_copy.h"
#include "text/ascii.h"
#include "agent/permissions/checker_domain.h"
#include "agent/permissions/rules/rules_writer.h"
#include "agent/permissions/state_writers.h"
#include "app/notices.h"
#include "session/current_dir.h"
#include "state/lang/lang.h"
#include "state/settings/change_cycle.h"
#include "app/models/models_state.h"
#include "keys/preference_choices.h"

namespace quarnel::tui {

namespace {

// The roles that settings.toml and pools.toml may both give, with the key each has in the
// settings record.
struct RoleKey {
    // The name is compared with the role of a binding in pools.toml; the member pointer reaches
    // the matching field in whichever settings record is being edited.
    std::string_view role;
    std::optional<std::string> state::Settings::*field;
};
// Both directions use this table: a sync from pools.toml clears these fields, and saving the
// session's settings drops these bindings. A role added here takes part in both.
constinit const std::array<RoleKey, 5> ROLE_KEYS = {{
    {"default", &state::Settings::default_model},
    {"advisor", &state::Settings::advisor},
    {"checker", &state::Settings::checker},
    {"suggestions", &state::Settings::suggestions},
    {"judge", &state::Settings::judge},
}};

} // namespace

// The two permission writers below both take the project from here, so domains and rules are filed
// under the same directory.
std::filesystem::path app_project_dir(const app::AppState& state)
{
    if (!state.frame->working_dir.empty())
        return state.frame->working_dir;
    return session::current_dir_or_dot();
}

std::string unchecked_domains_text(uint8_t domains)
{
    if (domains == 0)
        return std::string(state::translate_ui_text("every domain of the checker is checked in this project"));
    std::string names;
    // Bit n stands for entry n + 1 of the table, as entry 0 has no bit. Example: 5 has bits 0 and
    // 2 set, so the keys of entries 1 and 3 are listed, joined by a comma. Bits beyond the table
    // are ignored.
    for (size_t bit = 0; bit + 1 < agent::CHECKER_DOMAINS.size(); ++bit) {
        if ((domains & (1u << bit)) == 0)
            continue;
        if (!names.empty())
            names += ", ";
        names += agent::CHECKER_DOMAINS[bit + 1].key;
    }
    return app::notice_text("unchecked in this project: {}", {names});
}

// A role leaves settings.toml when its first binding in pools.toml names a composite that the same
// text defines. Without that second condition, a binding to an absent composite would clear the
// setting and leave the role with neither.
void sync_roles_from_pools(EffectPlace& place, std::string_view pools_text)
{
    const accounts::PoolsFile pools = accounts::pools_parse(pools_text);
    std::vector<const RoleKey*> counting;
    for (const RoleKey& key : ROLE_KEYS) {
        for (const accounts::RoleBinding& binding : pools.roles) {
            if (binding.role != key.role)
                continue;
            if (accounts::account_find_by_label(pools.composites, binding.composite))
                counting.push_back(&key);
            // Later bindings are not tried. If the first "judge" binding names an unknown
            // composite and a second names a known one, judge stays in settings.toml.
            break; // the first binding of the role is the one that counts
        }
    }
    if (counting.empty() || !place.config_dir)
        return;
    auto change = state::settings_change(place.config_dir, [&](state::Settings& settings) {
        for (const RoleKey* key : counting)
            (settings.*(key->field)).reset();
    });
    if (!change) {
        settings_failed_notice(place, "settings.toml roles were not synced: {}", {change.error().message()});
        return;
    }
    // When the roles were already absent, the change may write nothing, and there is then nothing
    // to read back.
    if (change->written == state::SettingsWritten::Yes)
        settings_after_write(place);
}

void save_session_settings_write(EffectPlace& place)
{
    app::AppState& state = place.state;
    // References into the live state, not copies: what they show changes as soon as the state is
    // updated further down.
    const state::Settings& current = state.settings;
    const state::Settings& saved = state.models->follow.settings_saved;
    // The merge gets three records: the settings the cycle hands over, the session's, and the copy
    // last saved. It has to run before the saved copy is brought up to date below, or there would
    // be no difference left to see.
    auto change = state::settings_change(place.config_dir, [&](state::Settings& settings) {
        state::settings_merge_changes(settings, current, saved);
    });
    // Leaving here keeps settings_unsaved as it was and pools.toml untouched, so no binding is
    // dropped for a role that did not reach settings.toml.
    if (!change) {
        settings_failed_notice(place, "the settings were not written: {}", {change.error().message()});
        return;
    }
    bool pools_written = false;
    std::error_code error;
    // With the error code overload a failed check gives false instead of throwing, and the pools
    // step is skipped.
    if (std::filesystem::exists(*place.config_dir / accounts::POOLS_FILE_NAME, error)) {
        accounts::PoolsFile pools = accounts::pools_load(*place.config_dir);
        const size_t before = pools.roles.size();
        // Drops the bindings of roles for which the session has a model. Example: with judge set
        // and advisor unset, a "Judge" binding goes, as case is ignored, and an "advisor" one
        // stays. Roles outside the table stay too. Each binding is tested, so duplicates go
        // together.
        std::erase_if(pools.roles, [&](const accounts::RoleBinding& binding) {
            for (const RoleKey& key : ROLE_KEYS)
                if (text::ascii_equal_nocase(binding.role, key.role))
                    return !app::role_model_unset(current, key.role);
            return false;
        });
        // The count shows whether a binding was dropped; if not, pools.toml is not rewritten. The
        // composites are handed back as loaded.
        if (pools.roles.size() != before) {
            // A failure here gives a notice but does not stop the rest: settings.toml has already
            // been dealt with.
            if (Result<void> written = accounts::pools_save(pools.composites, pools.roles, *place.config_dir); !written)
                settings_failed_notice(place, "pools.toml roles were not synced: {}", {written.error().message()});
            else
                pools_written = true;
        }
    }
    // The file holds the session's settings now: its copy, the request settings and the idle
    // restart timer follow.
    keys::settings_written_apply(state, place.now);
    // Cleared even when nothing had to be written, since the file then already agrees with the
    // session.
    state.settings_unsaved = false;
    if (change->written == state::SettingsWritten::Yes) {
        // The summary is built before the reload, while the live settings are still those just
        // saved.
        settings_written_flash(place, std::string(state::translate_ui_text("written into settings.toml: ")) +
                                          app::roles_summary_line(current));
        settings_after_write(place);
    } else if (pools_written) {
        // No reload in this branch, because settings.toml itself did not change.
        settings_written_flash(place, std::string("pools.toml") + std::string(state::translate_ui_text(" written")));
    } else {
        settings_written_flash(place, state::translate_ui_text("there are no edits: settings.toml is untouched"));
    }
}

void save_checker_domains(EffectPlace& place, uint8_t domains)
{
    if (!place.config_dir) {
        app::app_push_notice(place.state,
                             state::translate_ui_text("the checker's domains were not written: there is no settings directory"),
                             app::NoticeStyle{}, 0);
        return;
    }
    if (Result<void> written = agent::permit_write_unchecked(*place.config_dir, app_project_dir(place.state), domains);
        !written) {
        settings_failed_notice(place, "the checker's domains were not written: {}", {written.error().message()});
        return;
    }
    settings_written_flash(place, unchecked_domains_text(domains) + std::string(state::translate_ui_text(" \xC2\xB7 written into your permissions.toml")));
    // Posted after a successful write; both failure paths return earlier. If there is no worker
    // the job is dropped, but the file keeps the new domains.
    effect_post(place, session::SessionJob::of(session::SessionJobKind::PermissionFlag));
}

void permissions_allow_rule_write(EffectPlace& place, std::string_view rule)
{
    if (!place.config_dir) {
        settings_failed_notice(place, "rule `{}` not written: there is no settings directory", {rule});
        return;
    }
    // The rule is filed for the project directory, not for every project, which is what the flash
    // below tells the person.
    if (Result<void> written = agent::rule_remember_allow(*place.config_dir, app_project_dir(place.state), rule);
        !written) {
        settings_failed_notice(place, "rule `{}` not written: {}", {rule, written.error().message()});
        return;
    }
    settings_written_flash(place, app::notice_text("rule `{}` written into your permissions.toml for this project: the next such call "
                                  "runs without asking",
                                  {rule}));
    // The same job as after a change of the checker's domains, again sent once the file holds the
    // change.
    effect_post(place, session::SessionJob::of(session::SessionJobKind::PermissionFlag));
}

} // namespace quarnel::tui
