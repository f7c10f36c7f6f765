#include "cli/commands/subcommands.h"

#include "cli/messages.h"
#include "cli/option_values.h"

#include <string>

namespace quarnel::cli {

std::string_view subcommand_word(InvocationKind kind)
{
    switch (kind) {
    case InvocationKind::Account: return "login";
    case InvocationKind::Memory: return "memory";
    case InvocationKind::Doctor: return "doctor";
    case InvocationKind::Tokens: return "tokens";
    case InvocationKind::SelfInstall: return "self-install";
    case InvocationKind::Cleanup: return "cleanup";
    case InvocationKind::Linear: return "linear";
    case InvocationKind::Composites: return "composites";
    case InvocationKind::Rsi: return "rsi";
    case InvocationKind::Peers: return "peers";
    case InvocationKind::Lean: return "lean";
    case InvocationKind::Image: return "image";
    case InvocationKind::Update: return "update";
    case InvocationKind::Usage: return "usage";
    case InvocationKind::Version:
    case InvocationKind::Help:
    case InvocationKind::Print:
    case InvocationKind::Interactive:
    case InvocationKind::Export:
    case InvocationKind::Rpc:
    case InvocationKind::Plugin: return {};
    }
    return {};
}

uint8_t subcommand_dispatch(Invocation& invocation)
{
    std::string_view word = subcommand_word(invocation.kind);
    if (invocation.kind == InvocationKind::Account)
        word = invocation.account.verb == AccountVerb::Login ? "login"
             : invocation.account.verb == AccountVerb::Logout ? "logout"
                                                             : "auth";
    // FIXME: the subcommands arrive with their subsystems.
    print_error_line_as_is(cli_message("`quarnel {}` is not available yet", {word}));
    return 2;
}

} // namespace quarnel::cli
