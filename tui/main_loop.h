// tui/main_loop.h: the UI thread's loop after start-up: waits for one event at a time until the
// next deadline, applies events in bursts, carries out their effects and draws at most 120
// frames a second. UI thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "console/input_decoder.h"
#include "console/input_reader.h"
#include "platform/error.h"
#include "session/fwd.h"
#include "tui/errands.h"
#include "tui/terminal_detect.h"

namespace quarnel::tui {

inline constexpr std::chrono::nanoseconds FRAME_INTERVAL{8'333'000};
inline constexpr std::chrono::milliseconds WAIT_FLOOR{2};
inline constexpr size_t BURST_EVENTS = 64;

// What the next wait depends on.
struct LoopClock {
    bool dirty = false;
    std::optional<app::Instant> last_frame_at;
    std::optional<app::Instant> esc_at;
    // The app state's own earliest deadline (the flash line's end and the like).
    std::optional<app::Instant> app_deadline;
    // When the periodic errands have something to start.
    std::optional<app::Instant> errand_due;
};

// What the loop works with beside the UI context; each part may be absent.
struct LoopServices {
    ErrandRegistry* errands = nullptr;
    // The console reader, paused while the console is lent to an outside program (the editor),
    // and the descriptor the frames go to.
    console::ReaderControl* reader = nullptr;
    int output_fd = -1;
    // Where a failure that ends the loop from inside an effect is left for the loop to return.
    std::optional<Error>* failure = nullptr;
};

// Whether a frame owed now may be drawn now.
bool frame_due(const LoopClock& clock, app::Instant now);

// The lone Escape's deadline after a round of input: set once when the decoder holds exactly a
// lone ESC (50 ms, or 300 ms when it ended a longer read), kept while it stays so, so that other
// events never postpone the key; cleared otherwise.
void escape_deadline_init(const console::InputDecoder& decoder, std::optional<app::Instant>& deadline,
                          app::Instant now);

// How long to wait for the next event; none means without a deadline. Never below the floor.
std::optional<std::chrono::nanoseconds> main_loop_next_deadline(const LoopClock& clock, app::Instant now);

// Runs until an effect ends the session (a quit, the end of the terminal's input), a restart is
// asked for, or drawing fails. After every round the errands that ended are settled and the
// periodic ones started.
Result<void> tui_main_loop(UiContext& ui, session::AppEventChannel& events, int output_fd,
                           LoopServices services = {});

// Applies one event and carries out its effects; true when the session is to end.
bool tui_apply_one(UiContext& ui, session::AppEvent event, app::Instant now, LoopServices services = {});

// The draw path's attention step, run before each frame is written: a due attention becomes a
// desktop notification or the bell, queued on the full-screen view, or written to `output_fd`
// inline (the inline writer's queue is not reachable from here).
void tui_attention_flush(UiContext& ui, int output_fd);

// The terminal window has a new size.
void tui_resize(UiContext& ui, uint16_t cols, uint16_t rows);

// Installs the UI's hooks into the app context (keys, scrolling, find, settings follow-up).
void tui_hooks_install(UiContext& ui);

} // namespace quarnel::tui
