// session/worker/recent_roles.h: the roles used lately that the role windows offer, built from
// the project's role history and the person's recent slugs, and the text a recorded role shows
// now. Reads the files without their locks; the role-list job's thread.
#pragma once

#include "agent/roles/role_files.h"
#include "agent/roles/role_presets.h"
#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"
#include "session/worker/role_job.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::session {

// Current: the role as it stands now; Recorded: only the history's text is left (its role file
// is gone); None: the role cannot be shown any more.
enum class RoleTextState { Current, Recorded, None };

struct ResolvedRoleText {
    std::string text;
    RoleTextState state = RoleTextState::None;
    bool operator==(const ResolvedRoleText&) const = default;
};

ResolvedRoleText role_text_resolve(const RoleUse& role, agent::RoleLanguage language,
                                   std::span<const agent::RoleFile> files);

// At most 32, newest first, none sharing a role's key or identity hash; the project's history
// first, then the person's recent slugs that still resolve.
std::vector<RoleUse> recent_roles_list(const std::optional<std::filesystem::path>& data_dir,
                                       const std::optional<std::filesystem::path>& project_session_dir,
                                       std::span<const agent::RoleFile> files);

// The role files as the role job compares texts with them.
std::vector<agent::RoleFile> role_files_of(const RoleCatalog& catalog);

// The role list job: the recent roles of the journal's project and of the person (none without a
// journal or a data directory) resolved to their texts, and the role files, posted for the window
// opened as `generation`. True when the UI side is gone.
bool role_list_job(const agent::LiveSession* journal, const AppEventSender& app, const RoleCatalog& catalog,
                   const std::optional<std::filesystem::path>& data_dir, uint64_t generation);

} // namespace quarnel::session
