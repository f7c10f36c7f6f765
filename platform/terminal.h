// platform/terminal.h: the controlling terminal's modes (raw mode and its give-back), its window
// size and the checks whether the standard streams are one; any thread. The restore and write
// calls here are async-signal-safe, so a signal handler may give the terminal back with them.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::platform {

// True when both standard input and standard output are terminals.
bool terminal_is_interactive();

// A terminal's modes as read before the program changed them. Plain bytes, so they can be kept
// in a process-wide record that a signal handler reads.
struct TerminalModes {
    alignas(8) unsigned char bytes[64] = {};
};

// Reads the modes of the terminal on `fd`.
Result<TerminalModes> terminal_modes_read(int fd);

// Puts the terminal on `fd` into raw mode, starting from `saved`: no line editing, no echo, no
// signals from Ctrl+C, Ctrl+\ or Ctrl+Z, no Ctrl+V quoting, no Ctrl+S/Ctrl+Q flow control, and a
// carriage return arrives as itself. Reads return as soon as one byte is there.
Result<void> terminal_raw_enter(int fd, const TerminalModes& saved);

// A terminal that the program's parent left non-blocking (a crashed tool may leave it so)
// refuses a write into its full buffer with EAGAIN, and the UI would end on its first large
// frame. Clears O_NONBLOCK on `fd` and answers the file status flags it had, for
// `terminal_flags_restore`; none when it was blocking already or the flags cannot be changed.
std::optional<int> terminal_blocking_enter(int fd);
// Puts the file status flags `flags` back on `fd`. Async-signal-safe.
void terminal_flags_restore(int fd, int flags);

// Whether input typed but not read yet is dropped when the modes are put back.
enum class PendingInput { Keep, Discard };

// Puts `saved` back on the terminal on `fd`, after all output was sent. Async-signal-safe;
// answers whether the call succeeded.
bool terminal_modes_restore(int fd, const TerminalModes& saved, PendingInput pending);

// A restart in place leaves the terminal raw for the image that follows: in the modes from before,
// keys typed meanwhile would be echoed over the screen and line-edited, Enter would come as a line
// feed and Ctrl+C would kill the process half replaced. The modes to put back at the end are held
// here until a console take-over claims them; a process that ends normally while they are held
// puts them back on the standard input then.
void terminal_modes_hold(const TerminalModes& saved);
// The modes held, if any.
std::optional<TerminalModes> terminal_modes_held();
// The modes held, if any; the hold ends.
std::optional<TerminalModes> terminal_modes_claim();
// Puts the modes held back on the standard input, dropping typed-ahead input; the hold ends.
void terminal_modes_give_back();
// The environment entry that carries held modes into the next image.
inline constexpr std::string_view TERMINAL_MODES_VAR = "QUARNEL_TERMINAL_MODES";

// Writes every byte to `fd`, retrying short and interrupted writes, and stops at the first
// error. Async-signal-safe; answers whether everything was written.
bool write_all_signal_safe(int fd, std::string_view bytes);

// Columns and rows of a terminal window.
struct TerminalSize {
    uint16_t cols = 0;
    uint16_t rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

// The window size of the terminal on `fd`; none when it cannot be read or either value is 0.
std::optional<TerminalSize> terminal_window_size(int fd);

// A close-on-exec duplicate of `fd`, owned by the caller (closed with `fd_close`).
Result<int> fd_duplicate(int fd);
void fd_close(int fd);

} // namespace quarnel::platform
