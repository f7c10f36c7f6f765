// session/launch_steps.h: the decisions of the interactive session's launch: the restart
// hand-off, the run model's output limit, the start-up model and sign-in notice, the set-up
// guide, and the endpoint label; main thread (the mode byte may be shared with other threads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/permissions/session.h"
#include "ai/effort.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "state/settings/permission_mode.h"
#include "state/settings/settings.h"
#include "platform/error.h"
#include "session/handoff_file.h"

namespace quarnel::session {

// What a restart hands to the new process.
struct HandoffState {
    enum class Effort : uint8_t { Absent, Null, Text };
    std::string session_id;
    std::optional<state::PermissionMode> permission_mode;
    std::vector<std::string> permission_grants;
    Effort effort = Effort::Absent;
    std::string effort_text; // Effort::Text only
    std::vector<std::string> jobs;
    HandoffUi ui;                        // session/handoff_file.h: what the terminal UI restores
    std::vector<HandoffJob> handed_jobs; // background jobs whose descriptors crossed the exec
};

// The hand-off file QUARNEL_HANDOFF names; an empty value counts as unset.
std::optional<std::filesystem::path> handoff_path_from_env(const state::EnvSource& env);

// Reads a restart hand-off file.
Result<HandoffState> handoff_read(const std::filesystem::path& path);

// Ends the jobs of a hand-off that is not used (through their pidfds and process groups).
void handoff_jobs_release(HandoffState& handoff);

// The session's allowing answers (the person's and the checker's) written for the program that
// a restart starts in this one's place, under this process's id, in the data directory.
Result<void> restart_answers_write(const agent::PermitSession& permit, const state::EnvSource& env);
// The answers a restart handed to this process, put back into the session's permission state;
// a file that is not ours, or older than a minute, gives none. Never grants a permission mode.
void restart_answers_restore(agent::PermitSession& permit, const state::EnvSource& env);

// A hand-off belongs to this launch only when its session id is the --resume text byte for byte
// (no --resume: the empty text).
bool handoff_accepted(const HandoffState& handoff, const std::optional<std::string>& resume);


// The session's effort as a hand-off leaves it.
struct SessionEffort {
    std::optional<ai::EffortLevel> level;
    std::optional<std::string> text;
    bool follows_settings = false;
    bool operator==(const SessionEffort&) const = default;
};
SessionEffort handoff_effort_apply(SessionEffort current, const HandoffState& handoff,
                                   const std::optional<std::string>& settings_effort);

// The run model's output limit: the [output] entry of the model name before the last "@"
// (exact match), at most 2^32-1; 0 without an entry.
uint32_t run_output_limit(const state::Settings& settings, std::string_view model_reference);

// "no model is set: ..." with the QUARNEL_MODEL variable, in the UI language.
std::string no_model_error();

// What the person is told at start when the model check failed.
struct StartupNotice {
    std::string notice;
    std::optional<std::string> sign_in_account;
    bool operator==(const StartupNotice&) const = default;
};
// `error` is the check's error; `provider` the run account's provider name.
StartupNotice startup_notice_for(std::string_view error, bool has_credential, bool model_named,
                                 std::string_view provider);

// The first auth.json entry of a provider of the table in table order (gemini-interactions
// skipped, cloudflare also under "clef"), or none.
std::optional<std::string> auth_first_saved_account(const accounts::AuthStore& store);
// The first provider of the table whose key variable holds a non-blank value, or none.
std::optional<std::string> env_first_keyed_provider(const state::EnvSource& env);

// The facts the set-up guide's automatic opening depends on.
struct SetupGuideFacts {
    bool setup_requested = false; // `quarnel setup`
    bool replay = false;
    bool handoff_accepted = false;
    bool continue_last = false;
    bool resume = false;
    bool check_failed = false;
    bool has_credential = false;
    bool saved_account = false;
    bool keyed_environment = false;
};
bool setup_guide_opens(const SetupGuideFacts& facts);

// "agy-cli" for agy-cli; else the short host of --url, else of QUARNEL_BASE_URL; else the
// provider's name.
std::string endpoint_label(std::string_view provider, const std::optional<std::string>& url,
                           const state::EnvSource& env);

} // namespace quarnel::session
