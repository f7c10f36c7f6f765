#include "console/console_state.h"

#include "platform/fatal_prelude.h"
#include "platform/file.h"
#include "platform/give_back_signals.h"
#include "text/hex.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace quarnel::console {

namespace {

void give_back_from_signal()
{
    console_leave_vt(platform::PendingInput::Discard);
}

// Ctrl+C reaches the program as a key while raw; one that still comes as a signal is swallowed,
// and during a foreground sign-in it stops the sign-in instead of the program.
bool interrupt_swallowed()
{
    ConsoleState& state = console_state();
    if (state.vt_active.load())
        return true;
    if (state.sign_in_in_foreground.load()) {
        state.ctrl_c_pressed.store(true);
        return true;
    }
    return false;
}

std::terminate_handler PREVIOUS_TERMINATE = nullptr;

[[noreturn]] void give_back_then_terminate()
{
    console_leave_vt(platform::PendingInput::Discard);
    if (PREVIOUS_TERMINATE)
        PREVIOUS_TERMINATE();
    std::abort();
}

void give_back_hooks_install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::give_back_signals_install(give_back_from_signal, interrupt_swallowed);
        fatal_prelude_install(give_back_from_signal);
        PREVIOUS_TERMINATE = std::set_terminate(give_back_then_terminate);
    });
}

} // namespace

ConsoleState& console_state()
{
    // Never freed: signal handlers may read it until the process ends.
    static ConsoleState* state = new ConsoleState;
    return *state;
}

Result<void> console_enter_vt()
{
    ConsoleState& state = console_state();
    if (auto entered = platform::terminal_raw_enter(state.input_fd, state.saved_modes); !entered)
        return std::unexpected(Error(ErrorKind::Io, "the terminal takes no raw mode: " + entered.error().message()));
    // Both streams may be one open terminal or two: each keeps what it had. Blocking before the
    // first write, so no frame is refused by a full terminal.
    if (const std::optional<int> flags = platform::terminal_blocking_enter(state.input_fd))
        state.input_flags.store(*flags);
    if (const std::optional<int> flags = platform::terminal_blocking_enter(state.output_fd))
        state.output_flags.store(*flags);
    state.vt_active.store(true);
    return {};
}

namespace {

void leave_vt(platform::PendingInput pending, bool stays_raw)
{
    ConsoleState& state = console_state();
    // No handler on this thread may cut the give-back short; one on another thread waits for it.
    platform::GiveBackSignalsHeld held;
    if (!state.vt_active.exchange(false)) {
        // Another thread may be giving back now: wait (briefly) until it is done, so that a
        // caller about to die leaves a restored terminal behind.
        for (int waited = 0; state.leaving.load() && waited < 500; ++waited)
            platform::sleep_one_millisecond();
        return;
    }
    state.leaving.store(true);
    // Built on the stack: this runs inside signal handlers, where nothing may allocate.
    char bytes[FULLSCREEN_LEAVE.size() + LEAVE_TAIL.size() + CURSOR_SHOW.size()];
    size_t length = 0;
    if (state.fullscreen_active.exchange(false)) {
        std::memcpy(bytes, FULLSCREEN_LEAVE.data(), FULLSCREEN_LEAVE.size());
        length = FULLSCREEN_LEAVE.size();
    }
    std::memcpy(bytes + length, LEAVE_TAIL.data(), LEAVE_TAIL.size());
    length += LEAVE_TAIL.size();
    // A shell must not be left without its cursor.
    if (state.cursor_hidden.exchange(false)) {
        std::memcpy(bytes + length, CURSOR_SHOW.data(), CURSOR_SHOW.size());
        length += CURSOR_SHOW.size();
    }
    (void)platform::write_all_signal_safe(state.output_fd, std::string_view(bytes, length));
    if (stays_raw)
        platform::terminal_modes_hold(state.saved_modes);
    else
        (void)platform::terminal_modes_restore(state.input_fd, state.saved_modes, pending);
    if (const int flags = state.output_flags.exchange(-1); flags >= 0)
        platform::terminal_flags_restore(state.output_fd, flags);
    if (const int flags = state.input_flags.exchange(-1); flags >= 0)
        platform::terminal_flags_restore(state.input_fd, flags);
    state.leaving.store(false);
}

} // namespace

void console_leave_vt(platform::PendingInput pending)
{
    leave_vt(pending, false);
}

void console_stop_signal(platform::StopSignal signal)
{
    switch (signal) {
    case platform::StopSignal::Interrupt:
        if (interrupt_swallowed())
            return;
        break;
    case platform::StopSignal::Terminate:
    case platform::StopSignal::HangUp:
        break;
    }
    console_leave_vt(platform::PendingInput::Discard);
    platform::die_by_default_action(signal);
}

platform::TerminalSize console_window_size()
{
    return platform::terminal_window_size(console_state().output_fd).value_or(platform::TerminalSize{80, 24});
}

Result<ConsoleRun> console_take_over(ScreenMode mode)
{
    if (!platform::terminal_is_interactive())
        return std::unexpected(Error(ErrorKind::NotAvailable, "the standard input and output are not a terminal"));
    ConsoleState& state = console_state();
    if (std::optional<platform::TerminalModes> held = platform::terminal_modes_claim())
        state.saved_modes = *held;
    else
        state.saved_modes = QUARNEL_TRY(platform::terminal_modes_read(state.input_fd));
    ConsoleRun run;
    run.mode = mode;
    run.output_fd = QUARNEL_TRY(platform::fd_duplicate(state.output_fd));
    if (auto entered = console_enter_vt(); !entered) {
        platform::fd_close(run.output_fd);
        return std::unexpected(entered.error());
    }
    give_back_hooks_install();
    Result<void> written = platform::write_all(run.output_fd, START_SEQUENCE);
    if (written && mode == ScreenMode::FullScreen) {
        written = platform::write_all(run.output_fd, FULLSCREEN_ENTER);
        if (written)
            state.fullscreen_active.store(true);
    }
    if (!written) {
        console_give_back(run);
        return std::unexpected(written.error());
    }
    run.size = console_window_size();
    return run;
}

void console_give_back(ConsoleRun& run, platform::PendingInput pending)
{
    console_leave_vt(pending);
    platform::fd_close(run.output_fd);
    run.output_fd = -1;
}

void console_hand_over(ConsoleRun& run)
{
    leave_vt(platform::PendingInput::Keep, true);
    platform::fd_close(run.output_fd);
    run.output_fd = -1;
}

void console_modes_inherit()
{
    const std::string name(platform::TERMINAL_MODES_VAR);
    const char* value = std::getenv(name.c_str());
    if (!value)
        return;
    const std::optional<std::string> bytes = text::hex_decode(value);
    if (bytes && bytes->size() == sizeof(platform::TerminalModes::bytes)) {
        platform::TerminalModes modes;
        std::memcpy(modes.bytes, bytes->data(), bytes->size());
        platform::terminal_modes_hold(modes);
    }
    // The programs this one starts are no image of it.
    ::unsetenv(name.c_str());
}

} // namespace quarnel::console
