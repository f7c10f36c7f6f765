#include "cli/program.h"

#include "cli/args.h"
#include "cli/dispatch.h"
#include "cli/services.h"
#include "session/interrupt.h"
#include "cli/trace.h"
#include "console/console_state.h"
#include "state/lang/lang.h"
#include "agent/update/build_stamp.h"
#include "platform/console.h"
#include "platform/file.h"
#include "text/terminal_safe.h"
#include "tools/spill.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace quarnel::cli {

int program_main(int argc, char** argv)
{
    // Read the stamp through a volatile pointer so the optimiser keeps it in the image.
    const char* volatile image = agent::own_stamp_image();
    (void)image;

    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "-V" || arg == "--version") {
            // The whole run is this one write: no heap, no stdio buffer.
            std::array<char, 512> room;
            std::string_view line = agent::version_line_into(agent::own_stamp_line_texts(), room);
            std::string longer;
            if (line.empty()) {
                longer = agent::version_line(agent::own_build_stamp());
                line = longer;
            }
            (void)platform::write_all(1, line);
            return 0;
        }
    }

    // A standard stream the program was started without keeps its number taken: else the first
    // file opened (a session's journal) would get it, and what is written to the stream with it.
    platform::standard_streams_hold();
    // A restart in place left the terminal raw, with the modes to put back in the environment.
    console::console_modes_inherit();
    // Before any thread starts: stop signals go to the one signal thread, and the services the
    // lower layers call are in place.
    session::interrupt_process_setup();
    install_services();
    StartupTrace trace;
    state::set_ui_language(state::lang_resolve(state::UiLanguage::English));

    const std::vector<session::OsText> args = os_args_from_main(argc, argv);
    Result<session::Invocation> parsed = cli_parse_args(args);
    startup_trace_mark(trace, "args");
    if (!parsed) {
        // The message quotes the word that was refused: its controls are shown, not obeyed, and
        // the line stays one line.
        const std::string line =
            "quarnel: " + std::string(text::display_safe_text(parsed.error().message())) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size())
            fatal("cannot write the command-line error to stderr");
        return EXIT_USAGE;
    }

    session::Invocation& invocation = *parsed;
    const uint8_t code = cli_dispatch(invocation);
    tools::spill_dir_remove();
    if (invocation.startup_trace) {
        startup_trace_mark(trace, "action");
        startup_trace_write(trace);
    }
    return code;
}

} // namespace quarnel::cli
