// keys/commands/help_commands.h: the commands that show what the session offers: `/help` (the
// commands sheet), `/tools` (`/commands`), `/mcp` (the servers, and restarting them) and
// `/skills`. UI thread only; a restart's own work runs on the MCP hub's threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/commands/help_topics.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The sheet for `help`, `tools`, `commands` or `mcp` (`/agents` has its own, keys/commands/agents_command.h).
KeyOutcome slash_commands_sheet(app::AppState& state, std::string_view word);

// The text of the `/help` sheet's first part: each group's title and its commands with their
// helps, the forms typed into the line, the keys, the session's extension commands and prompt
// templates when it has them, and the help topics.
std::string help_menu_build(const app::AppState& state);

// The help topic the words name (trimmed, leading `/` dropped, ASCII case ignored), and the 14
// topic names joined by ", ".
std::optional<HelpTopic> help_topic_find(std::string_view words);
std::string help_topic_names();

// `/help [TOPIC]`, `/mcp [restart [NAME]]` and `/skills [WORDS]`.
KeyOutcome slash_help(app::AppState& state, std::string_view words);
KeyOutcome slash_mcp(app::AppState& state, std::string_view words);
KeyOutcome slash_skills(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
