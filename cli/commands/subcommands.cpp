#include "cli/commands/subcommands.h"

#include "cli/commands/account.h"
#include "cli/commands/cleanup_command.h"
#include "cli/commands/doctor_command.h"
#include "cli/commands/composites_command.h"
#include "cli/commands/usage_command.h"
#include "cli/commands/image_subcommand.h"
#include "cli/commands/memory_command.h"
#include "cli/commands/peers_command.h"
#include "cli/commands/tokens_command.h"
#include "cli/lean_command.h"
#include "cli/linear_command.h"
#include "cli/update/self_install.h"
#include "cli/update/update_command.h"
#include "platform/process_image.h"
#include "state/env_source.h"
#include "session/messages.h"
#include "cli/option_values.h"

#include <string>

#include "platform/console.h"

namespace quarnel::cli {

std::string_view subcommand_word(session::InvocationKind kind)
{
    switch (kind) {
    case session::InvocationKind::Account: return "login";
    case session::InvocationKind::Memory: return "memory";
    case session::InvocationKind::Doctor: return "doctor";
    case session::InvocationKind::Tokens: return "tokens";
    case session::InvocationKind::SelfInstall: return "self-install";
    case session::InvocationKind::Cleanup: return "cleanup";
    case session::InvocationKind::Linear: return "linear";
    case session::InvocationKind::Composites: return "composites";
    case session::InvocationKind::Rsi: return "rsi";
    case session::InvocationKind::Peers: return "peers";
    case session::InvocationKind::Lean: return "lean";
    case session::InvocationKind::Image: return "image";
    case session::InvocationKind::Update: return "update";
    case session::InvocationKind::Usage: return "usage";
    case session::InvocationKind::Version:
    case session::InvocationKind::Help:
    case session::InvocationKind::Print:
    case session::InvocationKind::Interactive:
    case session::InvocationKind::Export:
    case session::InvocationKind::Rpc:
    case session::InvocationKind::Plugin: return {};
    }
    return {};
}

uint8_t subcommand_dispatch(session::Invocation& invocation)
{
    if (subcommand_word(invocation.kind).empty())
        return 0;
    // One subcommand's lines are never interleaved with other threads' output.
    const platform::StdoutHold hold;
    if (invocation.kind == session::InvocationKind::Account)
        return uint8_t(account_command_run(invocation.account));
    if (invocation.kind == session::InvocationKind::Lean) {
        const uint8_t code = lean_subcommand(invocation.lean_args, stdout);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Linear) {
        const uint8_t code = linear_subcommand(invocation.linear_args, state::ProcessEnv(), stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Memory) {
        const uint8_t code = memory_subcommand(invocation.memory_args, stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Tokens || invocation.kind == session::InvocationKind::Rsi) {
        const uint8_t code = invocation.kind == session::InvocationKind::Tokens
                                 ? tokens_subcommand(invocation, stdout, stderr)
                                 : rsi_subcommand(invocation, stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::SelfInstall) {
        const state::ProcessEnv env;
        std::optional<std::filesystem::path> exe = platform::current_exe_path();
        const uint8_t code = self_install_subcommand(invocation.self_install_args, env, exe, stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Peers) {
        const uint8_t code = peers_command(invocation.peers_args, state::ProcessEnv(), stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Image) {
        const state::ProcessEnv env;
        const uint8_t code = image_subcommand(invocation.image_args, env, stdout);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Composites) {
        const uint8_t code = composites_command(invocation.composites_args, state::ProcessEnv(), stdout, stderr);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Usage) {
        const uint8_t code = usage_subcommand(invocation.usage_args, state::ProcessEnv(), stdout);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Cleanup) {
        const uint8_t code = cleanup_command(invocation.cleanup_args, stdout);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Doctor) {
        const uint8_t code = doctor_command(invocation.doctor_args, state::ProcessEnv(), stdout);
        std::fflush(stdout);
        return code;
    }
    if (invocation.kind == session::InvocationKind::Update) {
        const uint8_t code = update_subcommand(invocation.update_args, state::ProcessEnv(), stdout);
        std::fflush(stdout);
        return code;
    }
    // FIXME: the other subcommands arrive with their subsystems.
    session::print_error_line_as_is(cli_message("`quarnel {}` is not available yet", {subcommand_word(invocation.kind)}));
    return 2;
}

} // namespace quarnel::cli
