// tools/dispatch/tool_catalogue.h: the fixed catalogue of the 43 tools the program can offer a
// model: name, the one-line description the model reads and the compact JSON schema of the
// arguments. The agent's own rows (web, images, schedules, books, git, code index, the note card,
// the pair partner) are the agent's tool table's, so both lists give one text. Pure, any thread.
#pragma once

#include "agent/tool_table.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace quarnel::tools {

// One row: three static texts that live for the whole run.
using CatalogueRow = agent::AgentToolDef;

inline constexpr size_t TOOL_CATALOGUE_SIZE = 43;

// Every row, in catalogue order.
std::span<const CatalogueRow> tool_catalogue();
// The row of that exact, case-sensitive name; null when there is none.
const CatalogueRow* tool_catalogue_row(std::string_view name);

} // namespace quarnel::tools
