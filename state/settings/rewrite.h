// state/settings/rewrite.h: rewriting the text of settings.toml in place from a Settings record,
// keeping what the writer does not own where the person put it; pure functions, any thread.
#pragma once

#include "state/settings/check/syntax.h"
#include "state/settings/settings.h"

#include <string>
#include <string_view>

namespace quarnel::state {

// The new text: the record's values replace the old ones; comments, blank lines, unknown
// keys, keys the writer never writes, lines the reader did not take and every section other
// than the five per-model ones stay. Line ends become LF. A blank old text gives the fresh
// file. Never fails; takes no lock (the caller holds the lock of settings.toml).
std::string settings_render_toml(std::string_view old_text, const Settings& settings);

// One top-level line (or a gathered multi-line entry) of the old text: appends what it becomes
// (the key block goes in at the first rewritten key) and returns the next state: TopLevel, or
// RotationArray when the continuation lines of a dropped list follow.
SettingsSection settings_rewrite_top_line(std::string& out, const Settings& settings, bool& block_written,
                                          std::string_view raw, std::string_view content);

} // namespace quarnel::state
