// agent/sessions/resume_messages.h: the texts that report how a resume look-up by session id
// went: nothing found, a vanished directory, several directories, a lost branch, a recreated
// worktree. Each renderer translates its template when `translate` says so (the caller passes
// state::lang_translates_now()), then fills it; pure functions, any thread.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// "there is no session `{id}` for this directory"
std::string session_resume_error(bool translate, std::string_view id);

// Two lines: the session was started in `dir`, which no longer exists, and how to go on.
std::string resume_dir_gone_message(bool translate, std::string_view id, const std::filesystem::path& dir);

// The heading, then one line per directory to paste into a shell: "cd DIR && quarnel --resume ID",
// the directory and the id quoted so that their text cannot add commands of its own.
std::string resume_ambiguous_message(bool translate, std::string_view id, std::span<const std::filesystem::path> dirs);

// "resume: branch `{branch}` (from {source}) is gone; opened in the repository root `{root}`";
// `source` comes translated already.
std::string resume_branch_gone_notice(bool translate, const std::filesystem::path& root, std::string_view branch,
                                      std::string_view source);

// "resume: recreated the worktree `{dir}` on `{branch}` (branch from {source})".
std::string resume_worktree_recreated_notice(bool translate, const std::filesystem::path& dir, std::string_view branch,
                                             std::string_view source);

// The path's text as shown: invalid UTF-8 replaced, without an extended-length prefix, unquoted.
std::string path_display_text(const std::filesystem::path& path);

} // namespace quarnel::agent
