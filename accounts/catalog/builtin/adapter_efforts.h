// accounts/catalog/builtin/adapter_efforts.h: the effort facts that each documented effort-ladder
// row stands for; pure, any thread.
#pragma once

#include "ai/capability/record.h"
#include "accounts/catalog/builtin/documented_tables.h"

namespace quarnel::accounts {

// Sets `efforts` and `off_value` of the facts from the ladder row. A row without an entry is a
// broken build of the tables and fatal.
void adapter_effort_facts(const EffortLadderRow& row, ai::capability::NativeFacts& facts);

// Whether the row's models take a verbosity control (default "low").
bool adapter_row_has_verbosity(const EffortLadderRow& row);

} // namespace quarnel::accounts
