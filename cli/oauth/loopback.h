// cli/oauth/loopback.h: the loopback receiver of a browser sign-in's redirect, the wait that
// watches it and the console at once, and the reader of a pasted callback address; the thread of
// the sign-in command, which the wait blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/oauth/token_text.h"
#include "platform/loopback_listener.h"

namespace quarnel::cli {

// The receiver of one sign-in; dropping it closes its sockets.
struct LoopbackListener {
    std::vector<platform::LoopbackListener> sockets; // 127.0.0.1 first, then ::1 when it could be bound
    std::string secret;                              // the state (numeric form) or the last path segment
    std::optional<std::string> fixed_redirect;
    uint16_t port = 0;
    bool numeric_form = true;
};

// Port 0 lets the system choose; the secret is a fresh state from oauth_state_new.
OAuthResult<LoopbackListener> oauth_loopback_listen(uint16_t port, std::string secret, bool numeric_form,
                                                    std::optional<std::string> fixed_redirect);
std::string loopback_redirect_uri(const LoopbackListener& listener);

// Writes a line to the person's console and flushes it.
using ConsoleWriter = std::function<void(std::string_view)>;

// Where a pasted callback address comes from while the wait runs: the bytes typed so far.
class ConsolePaste {
public:
    virtual ~ConsolePaste() = default;
    virtual std::string pending_bytes() = 0;
};

// Standard input with its echo switched off while the object lives.
std::unique_ptr<ConsolePaste> terminal_console_paste();

// Waits up to 300 s for the browser's redirect (or a pasted callback) and gives its code. A
// redirect that carries "error" instead of a code ends the wait with the service's reason.
OAuthResult<std::string> oauth_wait_redirect(LoopbackListener& listener, ConsolePaste* paste,
                                             const ConsoleWriter& out);
// The same with standard input as the paste source when `console_paste_allowed`.
OAuthResult<std::string> oauth_wait_redirect(LoopbackListener& listener, bool console_paste_allowed,
                                             const ConsoleWriter& out);

// The line being typed: its text so far and bytes that came after a finished line.
struct ConsoleLine {
    std::string text;
    std::string unread;
};
// A finished line once Enter arrives, else none (the partial line stays); none without a source.
std::optional<std::string> console_line_poll(ConsolePaste* paste, ConsoleLine& line);

// The code of a pasted callback address (or a bare code when allowed), checked against the state.
OAuthResult<std::string> pasted_callback_parse(std::string_view pasted, std::string_view expected_state,
                                               bool bare_code_allowed);

} // namespace quarnel::cli
