// agent/permissions/state_writers.h: what changes the session's permission state or the person's
// permissions.toml from outside the gate: the allowing answers carried over an in-place restart
// (and the hand-off file that carries them), the side-model choices of settings.toml, a one-shot
// run's asker, and the project's switched-off checker domains. Called by the thread that holds the
// permission state; the file writer serialises itself with a named lock.
#pragma once

#include "agent/permissions/checker_text.h"
#include "agent/permissions/session.h"
#include "platform/error.h"
#include "state/settings/settings.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view KIND_ALLOWED_FOR_SESSION = "kind allowed for the session";
// A hand-off file older than this is not believed.
inline constexpr std::chrono::seconds ANSWERS_HANDOFF_MAX_AGE{60};
inline constexpr std::string_view ANSWERS_HANDOFF_PREFIX = "permit-answers-";

// One allowing answer carried over a restart.
struct PermitAnswer {
    std::string tool_name;
    std::string arguments;
    std::string reason;
    bool by_person = false; // the person gave it for the session
    bool operator==(const PermitAnswer&) const = default;
};

// The earlier decisions that let a call run, oldest first (refusals stay behind), then each
// session grant as a `bash` answer with the reason "kind allowed for the session".
std::vector<PermitAnswer> permit_answers_for_handoff(const PermitSession& session);

// Grants come back as grants (no repeats); every other answer as an earlier decision that let the
// call run, the person's as the person's and the rest as the checker's, keeping at most 256. The
// permission mode is never touched: a restored answer grants no mode.
void permit_restore_answers(PermitSession& session, std::vector<PermitAnswer> answers);

// The hand-off file's name for the restarting process `pid`.
std::string permit_answers_handoff_name(uint32_t pid);

// Writes the answers into `state_dir`/`name` (mode 0600, the directory created 0700).
Result<void> permit_answers_write_handoff(const std::filesystem::path& state_dir, std::string_view name,
                                          const std::vector<PermitAnswer>& answers);

// The answers of the hand-off file `name` in `state_dir`, counted only when the file is ours: a
// plain name of our form, a regular file (no link) owned by this user with mode 0600, written less
// than a minute ago. The file is deleted once looked at; anything else gives no answers.
std::vector<PermitAnswer> permit_answers_read_handoff(const std::filesystem::path& state_dir, std::string_view name);

// The side-model keys of settings.toml into the slots; a changed checker forgets the checker's
// decisions.
void permit_apply_side_models(PermitSession& session, const state::Settings& settings);

// Installs the front end's asker: into the shared slot when the session has one, else as the
// session's own (the previous one is dropped).
void permit_set_asker(PermitSession& session, std::unique_ptr<PermissionAsker> asker);

// Writes the project's `unchecked` line into <config_dir>/permissions.toml (removed for an empty
// set); the file is replaced atomically and only when its text changes.
Result<void> permit_write_unchecked(const std::filesystem::path& config_dir, const std::filesystem::path& project,
                                    CheckerDomainSet unchecked);

} // namespace quarnel::agent
