/*
 * Maps the kind of a parsed invocation to its command word, and runs the matching subcommand to an
 * 8-bit exit code. The two switches work as a pair: the dispatcher first asks for the word, and an
 * empty word means the kind is no subcommand, so nothing runs and the code is 0. Otherwise the arm
 * for the kind is called with that kind's own arguments while standard output is held, and the
 * output is flushed before the hold ends.
 */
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

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace quarnel::cli {

// The views point at string literals, so they stay valid for the whole run. An empty view is the
// signal that a kind is not a subcommand, and the dispatcher relies on it.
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
    // These kinds are listed one by one instead of under a default, so a compiler that warns about
    // unhandled enumerators can point here when a kind is added.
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

namespace {

// The arm of one subcommand kind; the non-subcommand kinds have none.
uint8_t subcommand_arm(session::Invocation& invocation)
{
    // One environment reader serves the whole call; the arms that take it share this object, which
    // lives until the arm returns.
    const state::ProcessEnv env;
    switch (invocation.kind) {
    // The result is cast to the 8-bit exit code that all arms share.
    case session::InvocationKind::Account: return uint8_t(account_command_run(invocation.account));
    case session::InvocationKind::Lean: return lean_subcommand(invocation.lean_args, stdout);
    case session::InvocationKind::Linear: return linear_subcommand(invocation.linear_args, env, stdout, stderr);
    case session::InvocationKind::Memory: return memory_subcommand(invocation.memory_args, stdout, stderr);
    case session::InvocationKind::Tokens: return tokens_subcommand(invocation, stdout, stderr);
    case session::InvocationKind::Rsi: return rsi_subcommand(invocation, stdout, stderr);
    case session::InvocationKind::SelfInstall:
        return self_install_subcommand(invocation.self_install_args, env, platform::current_exe_path(), stdout, stderr);
    case session::InvocationKind::Peers: return peers_command(invocation.peers_args, env, stdout, stderr);
    case session::InvocationKind::Image: return image_subcommand(invocation.image_args, env, stdout);
    case session::InvocationKind::Composites: return composites_command(invocation.composites_args, env, stdout, stderr);
    case session::InvocationKind::Usage: return usage_subcommand(invocation.usage_args, env, stdout);
    case session::InvocationKind::Cleanup: return cleanup_command(invocation.cleanup_args, stdout);
    case session::InvocationKind::Doctor: return doctor_command(invocation.doctor_args, env, stdout);
    case session::InvocationKind::Update: return update_subcommand(invocation.update_args, env, stdout);
    // The dispatcher filters these kinds out by their empty word; they appear here to keep the
    // switch complete.
    case session::InvocationKind::Version:
    case session::InvocationKind::Help:
    case session::InvocationKind::Print:
    case session::InvocationKind::Interactive:
    case session::InvocationKind::Export:
    case session::InvocationKind::Rpc:
    case session::InvocationKind::Plugin: return 0;
    }
    return 0;
}

} // namespace

// A new subcommand needs both a word and an arm: without the word this returns 0 before the arm is
// reached.
uint8_t subcommand_dispatch(session::Invocation& invocation)
{
    if (subcommand_word(invocation.kind).empty())
        return 0;
    // One subcommand's lines are never interleaved with other threads' output.
    const platform::StdoutHold hold;
    const uint8_t code = subcommand_arm(invocation);
    // The hold is a local released only after the return value is made, so buffered output leaves
    // while other threads are still kept out.
    std::fflush(stdout);
    return code;
}

} // namespace quarnel::cli
