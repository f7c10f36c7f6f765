// transcript/note_failures.h: note cards the host terminal did not take, queued by the reader of
// its answers and shown as notices when the run loop next takes deferred items. UI thread only.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "app/notes_bridge.h"

namespace quarnel::transcript {

inline constexpr size_t NOTE_FAILURES_MAX = 4;
inline constexpr size_t NOTE_FAILURE_TITLE_MAX = 72;  // characters
inline constexpr size_t NOTE_FAILURE_REASON_MAX = 48; // characters

// The notes bridge's own record and ring (app/notes_bridge.h): at most four, oldest first.
using NoteFailure = app::NoteFailure;
using NoteFailures = std::deque<NoteFailure>;

// Shows every queued report, oldest first, and empties the queue; true when there was one.
bool transcript_take_deferred(NoteFailures& queue, app::AppState& state);

// "drovik note not delivered (REASON): TITLE" (no reason: "…: TITLE"), translated, as a notice.
void note_not_delivered_notice(app::AppState& state, std::string_view title, const std::optional<std::string>& reason);

} // namespace quarnel::transcript
