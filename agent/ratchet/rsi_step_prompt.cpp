// agent/ratchet/rsi_step_prompt.cpp: the iteration prompt and its experiment lines.
#include "agent/ratchet/rsi_step_prompt.h"

#include "agent/harness_notes.h"
#include "agent/ratchet/rsi_views.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t RECENT_STEPS = 6;
constexpr size_t LISTED_FILES = 6;
// Counted in decoded characters, not bytes, so a note in a multi-byte script keeps as many
// characters as an English one.
constexpr size_t NOTE_CHARS = 160;

// Makes a note fit on its experiment line: tabs and line breaks become blanks, the ends are
// trimmed, and a note over the limit is cut between characters and given an ellipsis.
std::string cleaned_note(std::string_view note)
{
    std::string flat(note);
    for (char& c : flat)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    const std::string_view trimmed = text::trim_unicode_white_space(flat);
    size_t pos = 0;
    // Advances by at least one byte even if the decoder reports a length of zero, so each round
    // makes progress.
    for (size_t n = 0; n < NOTE_CHARS && pos < trimmed.size(); ++n)
        pos += std::max<size_t>(1, text::utf8_decode_at(trimmed, pos).length);
    if (pos >= trimmed.size())
        return std::string(trimmed);
    return std::string(trimmed.substr(0, pos)) + std::string(text::ELLIPSIS);
}

// Builds one line such as "  #3: keep | metric=12.5 | best=12.5 | ...", with the files and the
// note added only when there are some. The verdict is the stored word, not the translated label,
// so the prompt stays English.
std::string experiment_line(const RsiStep& step)
{
    std::string line = "  #" + std::to_string(step.iter) + ": " + std::string(rsi_verdict_word(step.verdict)) +
                       " | metric=" + (step.metric ? format_metric_value(*step.metric) : "-") +
                       " | best=" + format_metric_value(step.best_metric) + " | " + step.hypothesis;
    if (!step.changed.empty()) {
        line += " | files: ";
        for (size_t i = 0; i < step.changed.size() && i < LISTED_FILES; ++i)
            line += (i ? ", " : "") + step.changed[i];
        // With 8 changed files the line names the first six and ends the list with " (+2 more)".
        if (step.changed.size() > LISTED_FILES)
            line += " (+" + std::to_string(step.changed.size() - LISTED_FILES) + " more)";
    }
    if (const std::string note = cleaned_note(step.note); !note.empty())
        line += " | note: " + note;
    return line + "\n";
}

} // namespace

// Walks back from the newest step and stops at a Keep. Verdicts keep, revert_no_gain, no_changes
// give 2; a run without a Keep counts all its steps, and an empty run gives 0. A cancelled step
// counts like any other that was not kept.
uint32_t rsi_plateau_count(const RsiRun& run)
{
    uint32_t count = 0;
    for (size_t i = run.steps.size(); i-- > 0 && run.steps[i].verdict != RsiVerdict::Keep;)
        ++count;
    return count;
}

std::string rsi_step_prompt(const RsiRun& run)
{
    const RsiOptions& o = run.options;
    std::string out = std::string(harness_open::RSI_STEP) + "\n";
    out += "Task: " + o.task + "\n";
    // The number is that of the step about to be made: with 3 recorded steps and a limit of 10 it
    // reads "4/10".
    out += "Iteration: " + std::to_string(run.steps.size() + 1) + "/" + std::to_string(o.max_iters) +
           " | Direction: " + std::string(metric_direction_word(o.direction)) +
           " | Baseline: " + format_metric_value(run.baseline_metric) +
           " | Current best: " + format_metric_value(run.best_metric) + " | Plateau: " +
           std::to_string(rsi_plateau_count(run)) + "/" + std::to_string(o.plateau) + "\n";
    out += "Harness metric command (do NOT run or game it yourself; harness measures after your turn): `" +
           o.metric_cmd + "`\n";
    // Lists the run's effective frozen paths, not the ones in the options, which are only what the
    // person typed.
    std::string frozen;
    for (const std::string& path : run.frozen)
        frozen += (frozen.empty() ? "" : ", ") + path;
    out += "Frozen paths (NEVER modify \xE2\x80\x94 any edit causes immediate revert): " + (frozen.empty() ? "none" : frozen) +
           "\n";
    out += "Recent experiments:\n";
    if (run.steps.empty())
        out += "  (none yet \xE2\x80\x94 this is the first experiment)\n";
    // With 9 steps the loop starts at index 3 and shows the last six, oldest first. The size test
    // comes before the subtraction because the unsigned result would wrap on a shorter list.
    for (size_t i = run.steps.size() > RECENT_STEPS ? run.steps.size() - RECENT_STEPS : 0; i < run.steps.size(); ++i)
        out += experiment_line(run.steps[i]);
    // Rule 4 asks for the marker that rsi_hypothesis_from_answer looks for; change the two
    // together, or that function falls back to the first line of the answer that is not blank.
    out += "Rules for this iteration:\n"
           "1. Pick ONE concrete, novel hypothesis not already tried above.\n"
           "2. Make minimal, focused edits in the working tree.\n"
           "3. Do NOT touch frozen paths. Keep changes compiling and correct.\n"
           "4. Start your final reply with `HYPOTHESIS: <one-line summary of what you changed>`.";
    return out;
}

} // namespace quarnel::agent
