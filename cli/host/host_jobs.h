// cli/host/host_jobs.h: pieces of the host's jobs that stand on their own; any thread.
#pragma once

#include <functional>

#include "accounts/agy/accounts.h"

namespace quarnel::cli {

// Fills the cell of an explicit agy-cli model refresh. With an earlier cell of the same account
// that was still pending when this refresh was asked for, that cell's fill is waited for (or
// made by this call if it had not begun); when it then holds an explicit refresh's report, that
// report is copied without calling `fetch`. Otherwise `fetch` makes the report. The cell always
// ends holding an explicit refresh's report; anything else is an internal fault that stops the
// program.
void agy_refresh_fill(accounts::AgyModelsCell& cell, accounts::AgyModelsCell* earlier,
                      const std::function<accounts::AgyModelsReport()>& fetch);

} // namespace quarnel::cli
