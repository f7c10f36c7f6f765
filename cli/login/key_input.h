// cli/login/key_input.h: the ways a key or a line reaches a sign-in: the value of --key, a
// line of standard input, a hidden console line; any thread (standard input is read under one
// process-wide lock).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::cli {

// The process-wide lock under which standard input is read.
std::mutex& stdin_lock();

// A value other than "-" is the key as given. "-" reads standard input up to the first line
// feed (later lines stay unread), at most 65,536 bytes, and gives the line trimmed. Errors:
// "--key -: the key was not read from stdin: {}".
Result<std::string> key_from_option(std::string_view value);

// One line of standard input without its line end; none on a read error or when the bytes
// are not UTF-8. End of input with nothing read gives none.
std::optional<std::string> console_line_read();

// One console line read with the echo off; an empty text on failure.
std::string key_read_hidden();

// The hidden read on a console, else an ordinary line (nothing becomes an empty text).
std::string secret_line_read(bool stdin_is_console);

} // namespace quarnel::cli
