// tui/effects/pools_release.h: the answers of the two errands that run by themselves: the
// account lines and pools.toml re-read (the pools, composites and the session's composite brought
// in line), and the release check (the banner and, when the person asked, one notice). UI thread.
#pragma once

#include <string_view>

#include "app/fwd.h"
#include "session/run/account/usable_accounts.h"

namespace quarnel::tui {

struct ErrandResult;

// What separates the account lines from the text of pools.toml in the reload's answer.
using session::POOLS_TEXT_SEPARATOR;

// The accounts and pools reload (errand kind 12); a failed one changes nothing.
void pools_reload_apply(app::AppState& state, const ErrandResult& result);

// The release check (errand kind 13): "VERSION\tNOTES[\tanyway]", "VERSION\t" (installed), or a
// text without a TAB (nothing newer). `running_version` is empty when unknown.
void release_check_apply(app::AppState& state, const ErrandResult& result, std::string_view running_version);

} // namespace quarnel::tui
