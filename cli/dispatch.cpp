#include "cli/dispatch.h"

#include "cli/commands/subcommands.h"
#include "cli/export.h"
#include "cli/help.h"
#include "cli/interrupt.h"
#include "cli/messages.h"
#include "cli/oneshot_printer.h"
#include "cli/plugin.h"
#include "cli/rpc_mode.h"
#include "cli/run/modes.h"
#include "core/lang/lang.h"
#include "core/text/utf8.h"
#include "core/update/build_stamp.h"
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

// Marks a blocking read of standard input: a Ctrl+C or SIGTERM during it ends the process at
// once with 130, as before the handler exists.
struct StdinReadMark {
    StdinReadMark() { STDIN_READ_IN_PROGRESS.store(true); }
    ~StdinReadMark() { STDIN_READ_IN_PROGRESS.store(false); }
};

uint8_t run_print(Invocation& invocation)
{
    // The handler goes in before the prompt is read so that a press while waiting for it ends
    // with 130 rather than by the signal's default action.
    const CancelFlag cancel = interrupt_state();
    if (invocation.prompt.empty() && !invocation.goal) {
        const StdinReadMark reading;
        // A stop that came before the mark raised the flag instead of ending the process; the
        // read below never looks at it, so it is looked at here, after the mark.
        if (cancel->load())
            exit_interrupted();
        invocation.prompt = prompt_from_stdin_text(read_all_stdin());
        invocation.prompt_from_stdin = true;
    }
    const core::ProcessEnv env;
    StdoutSink output;
    return task_child_run(invocation, env, output, nullptr);
}

} // namespace

std::string prompt_from_stdin_text(std::string_view bytes)
{
    if (!core::utf8_is_valid(bytes))
        return {};
    return std::string(core::trim_unicode_white_space(bytes));
}

uint8_t cli_dispatch(Invocation& invocation)
{
    switch (invocation.kind) {
    case InvocationKind::Version:
        write_stdout(core::version_line(core::own_build_stamp()));
        return EXIT_OK;
    case InvocationKind::Help:
        write_stdout(help_text(core::lang_resolve(core::UiLanguage::English)));
        return EXIT_OK;
    case InvocationKind::Print:
        return run_print(invocation);
    case InvocationKind::Interactive:
        return interactive_launch(invocation);
    case InvocationKind::Export:
        return export_session(invocation);
    case InvocationKind::Rpc:
        return rpc_mode_run(invocation);
    case InvocationKind::Plugin:
        return plugin_run(invocation.plugin_args);
    case InvocationKind::Account:
    case InvocationKind::Memory:
    case InvocationKind::Doctor:
    case InvocationKind::Tokens:
    case InvocationKind::SelfInstall:
    case InvocationKind::Cleanup:
    case InvocationKind::Linear:
    case InvocationKind::Composites:
    case InvocationKind::Rsi:
    case InvocationKind::Peers:
    case InvocationKind::Lean:
    case InvocationKind::Image:
    case InvocationKind::Update:
    case InvocationKind::Usage:
        return subcommand_dispatch(invocation);
    }
    return EXIT_USAGE;
}

} // namespace quarnel::cli
