// transcript/bang_job_lines.cpp: the header and output lines of the person's own `!` command.
#include "transcript/bang_job_lines.h"

#include <string>

#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/terminal_safe.h"
#include "tools/shell/output_capture.h"
#include "transcript/stream_lines.h"
#include "transcript/tool_note_translation.h"

namespace quarnel::transcript {

namespace {

// Turns one finished command into transcript lines. The header joins the job's label with the
// first line of its status text, and the output function splits what was printed into indented
// lines. Both append to the same transcript, so the header has to be drawn before the output for
// the block to read in order.
constexpr uint8_t STATUS_FAILED = 1;
constexpr std::string_view OUTPUT_INDENT = "  ";

} // namespace

bool bang_job_header_draw(app::AppState& state, const app::JobRecord& job, uint8_t status,
                          std::string_view status_text)
{
    std::string label = job.log.empty() ? std::string("$") : job.log;
    std::string line = styled_line(state.theme, STYLE_PERSON, label);
    const std::vector<std::string_view> status_lines = text::split_lines_trim_cr(status_text);
    // Status 0 leaves the label alone even when a status text came with it; status 1 with "exit 2"
    // and further lines adds only "exit 2".
    if (status != 0 && !status_lines.empty()) {
        std::string ending;
        text::push_sanitized_text(status_lines.front(), ending);
        line += styled_line(state.theme, STYLE_DIM, " \xC2\xB7 ");
        line += styled_line(state.theme, status == STATUS_FAILED ? STYLE_ERROR : STYLE_DIM, ending);
    }
    transcript_push_line(state, std::move(line));
    return false;
}

std::string bang_job_output_render(app::AppState& state, const app::JobRecord&, std::string_view printed)
{
    // Colours and cursor moves the command wrote would only garble the transcript.
    std::string shown = person_command_output_localized(state::lang_translates_now(), printed);
    // Only the pushed lines come from this stripped copy; the returned text keeps its escapes. The
    // loop's pieces are views into the copy, so it has to outlive the loop.
    const std::string plain = tools::strip_escapes_if_present(shown);
    for (std::string_view raw : text::split_lines_trim_cr(plain)) {
        std::string line(OUTPUT_INDENT);
        text::push_sanitized_text(raw, line);
        transcript_push_line(state, std::move(line));
    }
    return shown;
}

} // namespace quarnel::transcript
