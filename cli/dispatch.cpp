#include "cli/dispatch.h"

#include "cli/commands/subcommands.h"
#include "cli/export.h"
#include "cli/help.h"
#include "session/interrupt.h"
#include "session/messages.h"
#include "session/oneshot/oneshot_printer.h"
#include "cli/plugin.h"
#include "cli/rpc_mode.h"
#include "screen/input_rule.h"
#include "session/current_dir.h"
#include "session/run/modes.h"
#include "session/oneshot/handover.h"
#include "session/task/task_relay.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "agent/update/build_stamp.h"
#include "platform/file.h"

#include <array>
#include <cstdio>

namespace quarnel::cli {

namespace {

void write_stdout(std::string_view bytes)
{
    // A closed or full standard output is not the person's problem here: ignored.
    (void)std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    (void)std::fflush(stdout);
}

std::string read_all_stdin()
{
    std::string bytes;
    std::array<char, 65536> buffer;
    while (true) {
        const Result<size_t> got = platform::read_some(0, buffer);
        if (!got || *got == 0)
            return bytes; // a read error keeps what came before it
        bytes.append(buffer.data(), *got);
    }
}

uint8_t run_print(session::Invocation& invocation)
{
    // The handler goes in before the prompt is read so that a press while waiting for it ends
    // with 130 rather than by the signal's default action.
    (void)session::interrupt_state();
    if (invocation.prompt.empty() && !invocation.goal) {
        // A Ctrl+C or SIGTERM while the prompt is awaited ends the process at once with 130.
        const session::StdinBlockingRead reading;
        // A subagent's task is the first line of its stdin, which stays its parent's channel
        // for letters and answers.
        if (session::task_child_kind(state::ProcessEnv()).watched) {
            invocation.prompt = session::task_prompt_line_read(0).value_or("");
        } else {
            invocation.prompt = prompt_from_stdin_text(read_all_stdin());
            invocation.prompt_from_stdin = true;
        }
    }
    const state::ProcessEnv env;
    session::StdoutSink output;
    const uint8_t code = session::task_child_run(invocation, env, output, nullptr);
    // The answer that did not reach standard output is no success, whatever the turn earned.
    if (output.failed() && code == EXIT_OK) {
        session::OneshotPrinter printer = session::oneshot_printer_make(output, false, false);
        session::oneshot_write_error_event(printer, "standard output cannot be written: the answer did not arrive");
        return 1;
    }
    return code;
}

} // namespace

std::string prompt_from_stdin_text(std::string_view bytes)
{
    // A prompt in another encoding is still a prompt: its stray bytes become U+FFFD rather than
    // the whole of it being taken for nothing.
    if (!text::utf8_is_valid(bytes))
        return std::string(text::trim_unicode_white_space(text::utf8_lossy(bytes)));
    return std::string(text::trim_unicode_white_space(bytes));
}

uint8_t cli_dispatch(session::Invocation& invocation)
{
    switch (invocation.kind) {
    case session::InvocationKind::Version:
        write_stdout(agent::version_line(agent::own_build_stamp()));
        return EXIT_OK;
    case session::InvocationKind::Help:
        write_stdout(help_text(state::lang_resolve(state::UiLanguage::English)));
        return EXIT_OK;
    case session::InvocationKind::Print:
        return run_print(invocation);
    case session::InvocationKind::Interactive:
        // The input rule's branch is read while the session and the terminal are set up.
        screen::git_facts_read_early(session::current_dir_or_dot());
        return session::interactive_launch(invocation);
    case session::InvocationKind::Export:
        return export_session(invocation);
    case session::InvocationKind::Rpc:
        return rpc_mode_run(invocation);
    case session::InvocationKind::Plugin:
        return plugin_run(invocation.plugin_args);
    case session::InvocationKind::Account:
    case session::InvocationKind::Memory:
    case session::InvocationKind::Doctor:
    case session::InvocationKind::Tokens:
    case session::InvocationKind::SelfInstall:
    case session::InvocationKind::Cleanup:
    case session::InvocationKind::Linear:
    case session::InvocationKind::Composites:
    case session::InvocationKind::Rsi:
    case session::InvocationKind::Peers:
    case session::InvocationKind::Lean:
    case session::InvocationKind::Image:
    case session::InvocationKind::Update:
    case session::InvocationKind::Usage:
        return subcommand_dispatch(invocation);
    }
    return EXIT_USAGE;
}

} // namespace quarnel::cli
