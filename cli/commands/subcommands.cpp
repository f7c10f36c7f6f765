#include "cli/commands/subcommands.h"

#include "cli/commands/account.h"
#include "cli/messages.h"
#include "cli/option_values.h"

#include <string>

#include "platform/console.h"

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
    if (subcommand_word(invocation.kind).empty())
        return 0;
    // One subcommand's lines are never interleaved with other threads' output.
    const platform::StdoutHold hold;
    if (invocation.kind == InvocationKind::Account)
        return uint8_t(account_command_run(invocation.account));
    // FIXME: the other subcommands arrive with their subsystems.
    print_error_line_as_is(cli_message("`quarnel {}` is not available yet", {subcommand_word(invocation.kind)}));
    return 2;
}

} // namespace quarnel::cli
