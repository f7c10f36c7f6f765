// tui/effects/errand_book.h: the effect executor's share of the errands: the errands it starts
// itself (a file's lines for the sheet, the list-price look-ups, the clipboard, an image), and the
// steps after an errand finished: the book settled, the answer applied, the worker told. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "session/errand_event.h"
#include "tui/effects/settings_writer.h"

namespace quarnel::tui {

// At most this much of a file is read for the sheet, and this many lines are shown.
inline constexpr size_t FILE_WINDOW_MAX_BYTES = 4u << 20;
inline constexpr size_t FILE_WINDOW_LINES = 3000;

// The lines of a file around `line` (1-based): the number of the first line shown, then each
// line behind a line feed, without its own ending. Errors: "{path}: {why}", "{path}: a
// directory, not a file", "{path}: not text".
Result<std::string> file_window_job(const std::string& path, uint64_t line);

// Errand kind 11 named "{path}:{line}", unless one runs.
void file_window_start(EffectPlace& place, const std::string& path, uint64_t line);

// Errand kind 10 named "{model}@{account}", unless one runs; a start that fails is kept as the
// model's answer "{model}\t{error}".
void price_lookup_start(EffectPlace& place, const std::string& model, const std::string& account);

// The first pending list-price look-up not started yet is started (one per call).
void price_lookups_step(EffectPlace& place);

// A turn on a model and account not asked about yet in this session (the first turn's among
// them) looks up their list price.
void turn_price_lookup(EffectPlace& place);

// After an errand's answer came: the book gives up its entry (a held-back errand may start), the
// answer is applied to the state, and a successful credentials change tells the worker.
void errand_finished_run(EffectPlace& place, const session::AppEventErrandDone& done);

} // namespace quarnel::tui
