// session/oneshot/oneshot_printer.h: the output of a one-shot run, plain text or JSON Lines events; one
// printer per run, used from the run's thread only.
#pragma once

#include "accounts/catalog/lookups.h"
#include "ai/content_block.h"
#include "agent/journal/signature.h"
#include "json/writer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {
// Named only: agent/progress.h and its 19 kinds cost each file that prints and never makes an
// event a third of a CPU-second.
struct ProgressEvent;
}

namespace quarnel::session {

// Where the printer's bytes go. Failures (a closed pipe) are dropped by the sink: the printer
// goes on as if the write had succeeded.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void write_all(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

// The process's standard output. A failed write is remembered: it is the one write failure that
// decides a run's outcome.
class StdoutSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override;
    void flush() override;
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// The process's standard error. A closed or broken stderr is never the run's failure: what cannot
// be written there is dropped.
class StderrSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override;
    void flush() override;
};

// The one standard-error sink of the process.
OutputSink& stderr_sink();

// Appends the members of a goal line to its open object.
using GoalMemberWriter = std::function<void(json::JsonWriter&)>;

// The price row of a step's model and the account it ran on.
struct StepPrices {
    std::optional<accounts::CatalogPrices> prices;
    std::string account;
};

struct OneshotPrinter {
    json::JsonWriter writer; // reset before every JSON line
    std::string scratch;     // the cleaned copy of text in text mode
    bool wrote_any = false;
    char last_byte = 0;
    bool message_started = false; // a tool call came between; the next text starts a line
    bool answer_cut = false;      // the last step broke off at the output limit
    bool json = false;
    bool sanitize = false; // on when the output is a terminal; text mode only
    // Text mode into a file or a pipe: each step's text is held until the step is whole, so that
    // an answer that broke off and is asked for again is written once. What is held, and the
    // printer's state before it, to drop it by.
    bool hold_until_whole = false;
    std::string held;
    bool held_wrote_any = false;
    char held_last_byte = 0;
    bool held_message_started = false;
    OutputSink* output = nullptr;
    // Where text mode writes errors, notes and notices (standard error); JSON mode keeps every
    // event on `output`.
    OutputSink* errors = nullptr;
    // The price row and account of the model the run is on at this step: each step's usage is
    // priced with them before it is written (no row: the usage carries only what the provider or
    // the request itself priced). Unset: no step is priced here.
    std::function<StepPrices()> step_prices;
};

// `errors` none: the process's standard error.
OneshotPrinter oneshot_printer_make(OutputSink& output, bool json, bool sanitize, OutputSink* errors = nullptr);

// A progress event: its object (and a line feed) in JSON mode, flushed at once so that a reader
// of a pipe follows the turn; nothing for a kind without one; in text mode only text events,
// written as they stream.
void oneshot_write_event(OneshotPrinter& printer, const agent::ProgressEvent& event);
// Text mode: answer text as it comes; each line is flushed as it ends.
void oneshot_write_text(OneshotPrinter& printer, std::string_view text);
// Text mode: a tool call came between two messages of the answer; the next text goes on a new
// line.
void oneshot_message_started(OneshotPrinter& printer);
// Text mode: the held text of a step that ended whole is written. Drops the held text of a step
// that broke off instead; answers whether there was any.
void oneshot_release_held(OneshotPrinter& printer);
bool oneshot_drop_held(OneshotPrinter& printer);
// Text mode: errors, notes and notices go to stderr, each one line made safe for the terminal,
// after the answer's open line is ended on stdout. JSON mode: one line each on stdout.
void oneshot_write_note_event(OneshotPrinter& printer, std::string_view text);
void oneshot_write_goal_event(OneshotPrinter& printer, const GoalMemberWriter& members, std::string_view summary);
void oneshot_write_error_event(OneshotPrinter& printer, std::string_view message);
void oneshot_write_sign_in_error_event(OneshotPrinter& printer, std::string_view message, std::string_view account,
                                       std::string_view how);
void oneshot_write_signature_event(OneshotPrinter& printer, const agent::TurnSignature& totals);
void oneshot_write_attachment_event(OneshotPrinter& printer, const ai::ContentBlock& block);
// At the end of the run: a line feed in text mode when the output does not end with one.
void oneshot_finish_line(OneshotPrinter& printer);
// A notice of the run: a note event in JSON mode, else the line "quarnel: {text}" on stderr.
void oneshot_notice(OneshotPrinter& printer, std::string_view text);
// The line "quarnel: {text}" on stderr in both modes: what a resumed journal tells of itself is
// for the person, not an event of the run.
void oneshot_stderr_notice(OneshotPrinter& printer, std::string_view text);

} // namespace quarnel::session
