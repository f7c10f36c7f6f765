// screen/side_panel_repo.h: the side panel's sections about the session's surroundings: the files
// it changed, git, the branch's pull request, peer sessions and MCP servers. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "screen/side_panel.h"

namespace quarnel::screen {

// Files, Git, PR, Peers and MCP, each when it has something to show.
void side_repo_sections_draw(SidePanelWriter& w, const app::SidePanelSnapshot& s);

// "+12 −3" in the added and removed roles; both counts always.
void push_diff_stat(std::string& line, const SidePanelRoles& roles, uint32_t added, uint32_t removed);

// The working tree's state from column `column` to `end`: "clean", or a dot and the counters with
// long labels, or short ones when the long do not fit. Returns the column reached.
uint64_t push_git_changes(const app::SidePanelSnapshot& s, const SidePanelRoles& roles, std::string& line,
                          uint64_t column, uint64_t end);

// The pull request's checks: a glyph, " checks " and passed/total. Returns the column reached.
uint64_t push_pr_checks(const app::SidePanelSnapshot& s, const SidePanelRoles& roles, bool compact, uint64_t column,
                        uint64_t end, std::string& line);

} // namespace quarnel::screen
