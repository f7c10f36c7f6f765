// cli/commands/subcommands.h: running a subcommand (login, memory, doctor, ...); main thread.
#pragma once

#include "session/invocation.h"

#include <cstdint>
#include <string_view>

namespace quarnel::cli {

// The word that selects a subcommand kind ("login" for the account commands).
std::string_view subcommand_word(session::InvocationKind kind);

// Runs the subcommand of the invocation (kinds Account and above) and returns the exit code.
uint8_t subcommand_dispatch(session::Invocation& invocation);

} // namespace quarnel::cli
