// session/launch_steps.cpp: the interactive launch's decisions.
#include "session/launch_steps.h"

#include "accounts/credentials/endpoint_names.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/providers.h"
#include "agent/permissions/state_writers.h"
#include "platform/file.h"
#include "platform/inherited_handles.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/model_setting_ops.h"

#include <algorithm>

#include <limits>

namespace quarnel::session {

namespace {

// The text searched for in an error. It stops before the closing backquote, so it also matches
// when an account name or option follows the command; the replacement below ends at the same
// point, and the rest of the error joins on unchanged.
constexpr std::string_view LOGIN_HINT = "sign in with `quarnel login";
constexpr std::string_view LOGIN_HINT_WITH_ACCOUNTS = "sign in with /accounts or `quarnel login";

} // namespace

std::optional<std::filesystem::path> handoff_path_from_env(const state::EnvSource& env)
{
    if (std::optional<std::string> path = state::env_non_empty(env, "QUARNEL_HANDOFF"))
        return std::filesystem::path(*path);
    return std::nullopt;
}

Result<HandoffState> handoff_read(const std::filesystem::path& path)
{
    return handoff_file_read(path);
}

// Copies each job's process group and descriptors into the platform's form and ends them all in
// one call, whose result is dropped. Both lists are then emptied, so a second call finds no job to
// end and nothing later takes the ended jobs for live ones.
void handoff_jobs_release(HandoffState& handoff)
{
    std::vector<platform::HandedJob> jobs;
    for (const HandoffJob& job : handoff.handed_jobs)
        jobs.push_back({job.group, job.fds});
    (void)platform::handed_jobs_end(jobs);
    handoff.handed_jobs.clear();
    handoff.jobs.clear();
}

Result<void> restart_answers_write(const agent::PermitSession& permit, const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    if (!data)
        return std::unexpected(Error(ErrorKind::NotFound, "no data directory to hand the session's answers over in"));
    // An exec keeps the process id, so the program started in this one's place works out the same
    // file name in restart_answers_restore.
    return agent::permit_answers_write_handoff(*data, agent::permit_answers_handoff_name(platform::process_id()),
                                               agent::permit_answers_for_handoff(permit));
}

void restart_answers_restore(agent::PermitSession& permit, const state::EnvSource& env)
{
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(env);
    // Without a data directory the permission state stays as it was; unlike the write, this
    // reports no error.
    if (!data)
        return;
    agent::permit_restore_answers(
        permit, agent::permit_answers_read_handoff(*data, agent::permit_answers_handoff_name(platform::process_id())));
}

bool handoff_accepted(const HandoffState& handoff, const std::optional<std::string>& resume)
{
    return handoff.session_id == resume.value_or(std::string());
}

// Absent keeps the current effort, Null turns it off and drops the text, and Text replaces it. In
// the Text case the word is always stored, but the level changes only when effort_parse_word knows
// the word; otherwise the earlier level stays beside the new text.
SessionEffort handoff_effort_apply(SessionEffort current, const HandoffState& handoff,
                                   const std::optional<std::string>& settings_effort)
{
    switch (handoff.effort) {
    case HandoffState::Effort::Absent:
        return current;
    case HandoffState::Effort::Null:
        current.level = ai::EffortLevel::Off;
        current.text.reset();
        return current;
    case HandoffState::Effort::Text:
        break;
    }
    // A handed word equal to the settings' word counts as coming from the settings, so the session
    // goes on following them. Any other word, or settings without an effort, makes it the
    // session's own choice.
    if (settings_effort && *settings_effort == handoff.effort_text) {
        if (std::optional<ai::EffortLevel> level = ai::effort_parse_word(*settings_effort))
            current.level = level;
        current.text = *settings_effort;
        current.follows_settings = true;
        return current;
    }
    if (std::optional<ai::EffortLevel> level = ai::effort_parse_word(handoff.effort_text))
        current.level = level;
    current.text = handoff.effort_text;
    current.follows_settings = false;
    return current;
}

uint32_t run_output_limit(const state::Settings& settings, std::string_view model_reference)
{
    const std::optional<uint64_t> limit = state::settings_model_number_lookup(settings.model_output_limits, model_reference);
    // Capped before the cast, which would otherwise wrap: 4294967296 would become 0, the value
    // that means no entry, instead of 4294967295.
    return limit ? static_cast<uint32_t>(std::min<uint64_t>(*limit, std::numeric_limits<uint32_t>::max())) : 0;
}

std::string no_model_error()
{
    return state::translate_filled("no model is set: give `--model NAME` or the {} variable (with an "
                                  "OpenAI-compatible provider every server has its own model names)",
                                  {"QUARNEL_MODEL"});
}

// A missing credential is dealt with before a missing model, and only that case names an account
// to sign in to. With a credential but no model the error gains the /setup hint; with both it
// passes through unchanged.
StartupNotice startup_notice_for(std::string_view error, bool has_credential, bool model_named,
                                 std::string_view provider)
{
    if (!has_credential) {
        std::string notice;
        size_t start = 0;
        while (true) {
            const size_t found = error.find(LOGIN_HINT, start);
            if (found == std::string_view::npos) {
                notice.append(error.substr(start));
                break;
            }
            notice.append(error.substr(start, found - start));
            notice.append(LOGIN_HINT_WITH_ACCOUNTS);
            // The search moves on through the original error, never through the notice being
            // built, so inserted text is not scanned again and each hint is replaced once. "sign
            // in with `quarnel login x`" becomes "sign in with /accounts or `quarnel login x`".
            start = found + LOGIN_HINT.size();
        }
        notice += " · Enter here opens the sign-in form";
        return {std::move(notice), std::string(provider)};
    }
    if (!model_named)
        return {std::string(error) + " · " +
                    std::string(state::translate_ui_text("/setup picks one from the account's list")),
                std::nullopt};
    return {std::string(error), std::nullopt};
}

std::optional<std::string> auth_first_saved_account(const accounts::AuthStore& store)
{
    // The table is the outer loop, so its order decides between providers; the order of the store
    // decides only between entries of the same row. The result is the entry's key, not the
    // provider's name.
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        if (row.name == "gemini-interactions")
            continue;
        for (const accounts::AuthEntry& entry : store.entries)
            if (entry.provider() == row.name || (row.name == "cloudflare" && entry.provider() == "clef"))
                return entry.key;
    }
    return std::nullopt;
}

std::optional<std::string> env_first_keyed_provider(const state::EnvSource& env)
{
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
        for (std::string_view name : row.key_vars)
            if (!name.empty() && accounts::env_value_non_blank(env, name))
                return std::string(row.name);
    return std::nullopt;
}

// An explicit request wins over everything else. Next, a launch that replays or carries on a
// session never opens the guide. What remains needs a failed check and no sign of an account: a
// failed check with a saved account, for example, keeps it closed.
bool setup_guide_opens(const SetupGuideFacts& facts)
{
    if (facts.setup_requested)
        return true;
    if (facts.replay || facts.handoff_accepted || facts.continue_last || facts.resume)
        return false;
    return facts.check_failed && !facts.has_credential && !facts.saved_account && !facts.keyed_environment;
}

std::string endpoint_label(std::string_view provider, const std::optional<std::string>& url,
                           const state::EnvSource& env)
{
    if (provider == "agy-cli")
        return "agy-cli";
    // An empty --url still counts as given here, while an empty QUARNEL_BASE_URL falls through to
    // the provider's name.
    if (url)
        return accounts::url_host_short_name(*url);
    if (std::optional<std::string> base = state::env_non_empty(env, "QUARNEL_BASE_URL"))
        return accounts::url_host_short_name(*base);
    return std::string(provider);
}

} // namespace quarnel::session
