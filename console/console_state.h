// console/console_state.h: the process-wide console record, raw mode in and out, the take-over of
// the terminal at the start of the UI and its give-back on every way out. `console_leave_vt` and
// the signal paths may run on any thread (a signal handler included); the rest on the UI thread.
#pragma once

#include "platform/error.h"
#include "platform/signals.h"
#include "platform/terminal.h"

#include <atomic>
#include <string_view>

namespace quarnel::console {

// Switched on at the start, in this order, in one write of 42 bytes: bracketed paste, focus
// reports, in-band resize reports, keyboard protocol flags 1 pushed, the terminal version query
// and the background colour query.
inline constexpr std::string_view START_SEQUENCE =
    "\x1b[?2004h\x1b[?1004h\x1b[?2048h\x1b[>1u\x1b[>0q\x1b]11;?\x1b\\";
// The full-screen view's: alternate screen, button-event mouse tracking, SGR mouse coordinates.
inline constexpr std::string_view FULLSCREEN_ENTER = "\x1b[?1049h\x1b[?1002h\x1b[?1006h";
// Written when leaving while the full-screen view is on, before the tail.
inline constexpr std::string_view FULLSCREEN_LEAVE = "\x1b[?1006l\x1b[?1002l\x1b[?1049l";
// Always written when leaving: the start sequence's modes switched off again.
inline constexpr std::string_view LEAVE_TAIL = "\x1b[<u\x1b[?2048l\x1b[?1004l\x1b[?2004l";
// The cursor hidden while a window draws without one, and shown again.
inline constexpr std::string_view CURSOR_HIDE = "\x1b[?25l";
inline constexpr std::string_view CURSOR_SHOW = "\x1b[?25h";
static_assert(START_SEQUENCE.size() == 42);
static_assert(FULLSCREEN_ENTER.size() == 24);
static_assert(FULLSCREEN_LEAVE.size() == 24);
static_assert(LEAVE_TAIL.size() == 28);

// The one console record of the process. The descriptors and the saved modes are written once
// by the take-over before any other thread reads them; the flags only by atomic exchange.
struct ConsoleState {
    int input_fd = 0;
    int output_fd = 1;
    platform::TerminalModes saved_modes;
    std::atomic<bool> vt_active{false};
    std::atomic<bool> fullscreen_active{false};
    std::atomic<bool> sign_in_in_foreground{false};
    std::atomic<bool> ctrl_c_pressed{false};
    // The last frame hid the cursor; a give-back shows it again.
    std::atomic<bool> cursor_hidden{false};
    // The file status flags the take-over found on the input and the output, to put back at the
    // give-back; -1 when they stay as they are (the terminal was blocking already).
    std::atomic<int> input_flags{-1};
    std::atomic<int> output_flags{-1};
    // A give-back is writing its bytes and restoring the modes right now.
    std::atomic<bool> leaving{false};
};
ConsoleState& console_state();

// Puts the terminal into raw mode from the saved modes, and makes it blocking when it came
// non-blocking; writes no bytes. The error "the terminal takes no raw mode: …" leaves the
// terminal as it was.
Result<void> console_enter_vt();

// Gives the terminal back, once however many callers race: the leave bytes (the full-screen
// ones first when that view is on, then the tail) in one write, then the saved modes, with
// typed-ahead input dropped or kept, and the non-blocking flag when it came with it.
// Async-signal-safe; any thread; a second call does nothing.
void console_leave_vt(platform::PendingInput pending);

// The stop-signal hook of the UI (installed where the signal thread's hook is set): Ctrl+C
// sent as a signal is swallowed while raw, marks `ctrl_c_pressed` during a foreground sign-in,
// and otherwise, like every other stop signal, gives the terminal back and dies by the signal.
void console_stop_signal(platform::StopSignal signal);

// The visible window's columns and rows, 80 × 24 when they cannot be read.
platform::TerminalSize console_window_size();

// How the UI shows itself.
enum class ScreenMode : uint8_t { Inline, FullScreen };

// What the take-over hands the run: its own duplicate of standard output, which every write of
// the UI goes through, and the first window size.
struct ConsoleRun {
    int output_fd = -1;
    ScreenMode mode = ScreenMode::Inline;
    platform::TerminalSize size;
};

// The take-over: checks that standard input and output are a terminal ("the standard input and
// output are not a terminal"), saves its modes (or claims the ones held over a restart),
// duplicates standard output, enters raw mode, installs the give-back on fatal signals,
// termination signals, std::terminate and `fatal` (once per process), writes the start sequence
// (and the full-screen one) and measures the window. On a failure everything done so far is
// undone.
Result<ConsoleRun> console_take_over(ScreenMode mode);

// The give-back at the end of a run: `console_leave_vt`, and the run's duplicate closed. Input
// typed but not read yet is dropped unless `pending` keeps it: a restart in place keeps it for
// the program that comes next.
void console_give_back(ConsoleRun& run, platform::PendingInput pending = platform::PendingInput::Discard);

// The give-back before a restart in place: as `console_give_back` keeping typed-ahead input, but
// the terminal stays raw for the image that follows, with the saved modes held for it to claim
// (platform::terminal_modes_hold) and put back at its end.
void console_hand_over(ConsoleRun& run);

// At program start, before any thread: modes that the image before this one left held in the
// environment (platform::TERMINAL_MODES_VAR) are held again, for this image's take-over or its
// exit to put back; the entry leaves the environment.
void console_modes_inherit();

} // namespace quarnel::console
