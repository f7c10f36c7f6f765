// cli/session/oneshot_hooks.cpp: the one-shot run's program line, notes and compaction texts.
#include "cli/session/oneshot_hooks.h"

#include <cstdio>

#include "core/text/terminal_safe.h"

namespace quarnel::cli {

namespace {

// The compaction keeps this much of the newest history word for word.
constexpr uint64_t COMPACT_KEEP_CAP = 163840;

} // namespace

// The extern declaration in the header gives this const external linkage; without it a
// namespace-scope const would be private to this file and other users would fail to link.
const std::string_view COMPACT_INSTRUCTION =
    "Summarize this conversation for the next coding agent. Do not continue the task, call tools, invent facts or "
    "claim authorization. Preserve the goal, constraints, decisions, rejected approaches and dead ends with exact "
    "error causes so they are not repeated, exact file paths and identifiers, completed changes and observed test "
    "results, unresolved issues and next actions. Distinguish completed work from plans and verified results from "
    "assumptions. Do not retell the newest exchanges, which remain after the summary. Aim for at most 4096 output "
    "tokens. Return only these seven nonempty sections in this exact order: ## Goal, ## Constraints, ## Decisions, "
    "## Rejected Approaches, ## Files and Checks, ## Unresolved Issues, ## Next Steps. Put each heading on its own "
    "line. Use Unknown for an unknown value, Not recorded for missing information, and None only for confirmed "
    "absence. Finish with exactly <!-- compact:complete --> on its own line. No preamble or trailing text.";

LineWriter stderr_line_writer()
{
    return [](std::string_view line) -> Result<void> {
        // A short write counts as a failure, and the flush brings out an error that buffering
        // would hide. An empty line passes, since zero bytes written equals its size.
        if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0)
            return std::unexpected(Error::invalid("standard error cannot be written"));
        return {};
    };
}

Result<void> oneshot_line_write(const LineWriter& writer, std::string_view text)
{
    std::string line = "quarnel: ";
    if (core::text_is_terminal_safe(text)) {
        line += text;
    } else {
        std::string safe;
        // The 8 spare bytes are only a first guess at the growth from sanitizing; the string still
        // grows if replacements need more.
        safe.reserve(text.size() + 8);
        core::push_sanitized_text(text, safe);
        line += safe;
    }
    // The line feed goes on after sanitizing, so it stays a real line end, and the writer gets
    // prefix, text and line feed in a single call.
    line += '\n';
    return writer(line);
}

void oneshot_note_print(OneshotPrinter& printer, const LineWriter& errors, std::string_view text)
{
    // Under JSON the errors writer is not touched, so the note appears once, as an event.
    if (printer.json) {
        oneshot_write_note_event(printer, text);
        return;
    }
    (void)oneshot_line_write(errors, text); // nowhere left to say that stderr is gone
}

uint64_t compact_keep_cap(uint64_t request_value)
{
    // Only the exact value 18446744073709551614 (all bits set but the lowest) gives 0. Any other
    // request, including 0 and the largest uint64_t, gives 163840; the number passed in is never
    // used as a cap itself.
    return request_value == COMPACT_KEEP_NOTHING ? 0 : COMPACT_KEEP_CAP;
}

} // namespace quarnel::cli
