// state/settings/changed_copy.h: the three-way merge of a session's settings and the file: what
// the session changed against the baseline it started from, carried into a record read from the
// file; pure, any thread.
#pragma once

#include "state/settings/settings.h"

namespace quarnel::state {

// Copies into `record` every plain key a session changes where `current` differs from `saved`,
// and every entry of [efforts], [windows], [output], [tiers] and [names] that `current` added,
// changed or removed against `saved` (a removed entry leaves `record` too). What the session did
// not change stays as the record has it, so another program's edits survive; the keys and
// sections that only the file or their own writers change (shell, memory, schedules, Linear,
// image, limits switch, the other sections) are never carried.
void settings_merge_changes(Settings& record, const Settings& current, const Settings& saved);

} // namespace quarnel::state
