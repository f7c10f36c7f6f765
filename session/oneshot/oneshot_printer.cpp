#include "session/oneshot/oneshot_printer.h"

#include "session/oneshot/progress_json.h"
#include "agent/goals/goal_json.h"
#include "state/lang/lines.h"
#include "text/terminal_safe.h"

#include <cstdio>

namespace quarnel::session {

namespace {

void write_raw(OneshotPrinter& p, std::string_view bytes)
{
    if (!bytes.empty())
        p.output->write_all(bytes);
}

// The answer's own bytes: held while a step may still break off, else written.
void write_answer(OneshotPrinter& p, std::string_view bytes)
{
    if (p.hold_until_whole)
        p.held += bytes;
    else
        write_raw(p, bytes);
}

// Starts a JSON line: a fresh object whose first member is the type.
void json_begin(OneshotPrinter& p, std::string_view type)
{
    json::jsonw_reset(p.writer);
    json::jsonw_begin_object(p.writer);
    json::jsonw_key(p.writer, "type");
    json::jsonw_string(p.writer, type);
}

void json_key_text(OneshotPrinter& p, std::string_view key, std::string_view text)
{
    json::jsonw_key(p.writer, key);
    json::jsonw_string_bytes(p.writer, text);
}

// Closes the object and writes it whole, then its line feed, and flushes the line.
void json_end(OneshotPrinter& p)
{
    json::jsonw_end_object(p.writer);
    write_raw(p, p.writer.text());
    write_raw(p, "\n");
    p.output->flush();
}

// Ends the answer's open line on stdout, so that a line on stderr never lands mid-answer on a
// terminal that shows both.
void close_answer_line(OneshotPrinter& p)
{
    // Into a file the answer and the notes are apart anyway, and held text is not cut.
    if (p.hold_until_whole)
        return;
    if (p.wrote_any && p.last_byte != '\n') {
        write_raw(p, "\n");
        p.last_byte = '\n';
    }
    p.output->flush();
}

// Appends the text made safe for the terminal; line feeds stay.
void push_safe_lines(std::string& line, std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        line += text;
    else
        text::push_sanitized_lines(text, line);
}

void write_error_stream(OneshotPrinter& p, std::string_view bytes)
{
    OutputSink& errors = p.errors ? *p.errors : stderr_sink();
    errors.write_all(bytes);
    errors.flush();
}

void write_error_line(OneshotPrinter& p, std::string_view message)
{
    close_answer_line(p);
    std::string line(state::translate_text_lines("error: ").view());
    push_safe_lines(line, state::translate_text_lines(agent::goal_provider_error_text(message)));
    line += '\n';
    write_error_stream(p, line);
}

} // namespace

void StdoutSink::write_all(std::string_view bytes)
{
    // A short or failed write (a closed pipe) is remembered; the run goes on and reports it at
    // its end.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        m_failed = true;
}

void StdoutSink::flush()
{
    if (std::fflush(stdout) != 0)
        m_failed = true;
}

void StderrSink::write_all(std::string_view bytes)
{
    (void)std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    // A stream that failed once keeps its error flag; clearing it lets a later line try again.
    std::clearerr(stderr);
}

void StderrSink::flush()
{
    (void)std::fflush(stderr);
    std::clearerr(stderr);
}

OutputSink& stderr_sink()
{
    static StderrSink sink;
    return sink;
}

OneshotPrinter oneshot_printer_make(OutputSink& output, bool json, bool sanitize, OutputSink* errors)
{
    OneshotPrinter printer;
    printer.json = json;
    printer.sanitize = sanitize;
    printer.output = &output;
    printer.errors = errors;
    return printer;
}

void oneshot_write_text(OneshotPrinter& p, std::string_view text)
{
    if (text.empty())
        return;
    // A new message after a call or a note: the one before it is whole.
    if (p.message_started)
        oneshot_release_held(p);
    if (p.hold_until_whole && p.held.empty()) {
        p.held_wrote_any = p.wrote_any;
        p.held_last_byte = p.last_byte;
        p.held_message_started = p.message_started;
    }
    // Text after a tool call is a message of its own, never glued to the one before it.
    if (p.message_started && p.wrote_any && p.last_byte != '\n')
        write_answer(p, "\n");
    p.message_started = false;
    p.wrote_any = true;
    p.last_byte = text.back();
    if (!p.sanitize || text::text_is_terminal_safe(text)) {
        write_answer(p, text);
    } else {
        p.scratch.clear();
        text::push_sanitized_lines(text, p.scratch);
        write_answer(p, p.scratch);
    }
    // A reader of a pipe gets the answer as it streams, not when a line ends or the buffer fills.
    if (!p.hold_until_whole)
        p.output->flush();
}

void oneshot_message_started(OneshotPrinter& p)
{
    p.message_started = true;
}

void oneshot_release_held(OneshotPrinter& p)
{
    if (p.held.empty())
        return;
    write_raw(p, p.held);
    p.held.clear();
    p.output->flush();
}

bool oneshot_drop_held(OneshotPrinter& p)
{
    if (p.held.empty())
        return false;
    p.held.clear();
    p.wrote_any = p.held_wrote_any;
    p.last_byte = p.held_last_byte;
    p.message_started = p.held_message_started;
    return true;
}

void oneshot_write_event(OneshotPrinter& p, const agent::ProgressEvent& event)
{
    if (!p.json) {
        if (const auto* text = event.as<agent::ProgressText>())
            oneshot_write_text(p, text->text);
        return;
    }
    if (!progress_event_has_json(event))
        return;
    json::jsonw_reset(p.writer);
    progress_event_write_json(p.writer, event);
    write_raw(p, p.writer.text());
    write_raw(p, "\n");
    p.output->flush();
}

void oneshot_write_note_event(OneshotPrinter& p, std::string_view text)
{
    if (p.json) {
        json_begin(p, "note");
        json_key_text(p, "text", text);
        json_end(p);
        return;
    }
    close_answer_line(p);
    std::string line = "\u00b7 ";
    push_safe_lines(line, text);
    line += '\n';
    write_error_stream(p, line);
}

void oneshot_write_goal_event(OneshotPrinter& p, const GoalMemberWriter& members, std::string_view summary)
{
    if (!p.json) {
        oneshot_write_note_event(p, summary);
        return;
    }
    json_begin(p, "goal");
    if (members)
        members(p.writer);
    json_end(p);
    p.output->flush();
}

void oneshot_write_error_event(OneshotPrinter& p, std::string_view message)
{
    if (p.json) {
        json_begin(p, "error");
        json_key_text(p, "message", message);
        json_end(p);
    } else {
        write_error_line(p, message);
    }
    p.output->flush();
}

void oneshot_write_sign_in_error_event(OneshotPrinter& p, std::string_view message, std::string_view account,
                                       std::string_view how)
{
    if (p.json) {
        json_begin(p, "error");
        json_key_text(p, "message", message);
        json_key_text(p, "cause", "sign_in");
        json_key_text(p, "account", account);
        json_key_text(p, "how", how);
        json_end(p);
    } else {
        write_error_line(p, message);
        if (message.find(how) == std::string_view::npos) {
            std::string line(state::translate_text_lines("sign in: ").view());
            push_safe_lines(line, how);
            line += '\n';
            write_error_stream(p, line);
        }
    }
    p.output->flush();
}

void oneshot_write_signature_event(OneshotPrinter& p, const agent::TurnSignature& totals)
{
    if (!p.json)
        return;
    json_begin(p, "signature");
    agent::write_usage_json(totals, p.writer);
    json_end(p);
    p.output->flush();
}

void oneshot_write_attachment_event(OneshotPrinter& p, const ai::ContentBlock& block)
{
    if (!p.json)
        return;
    const auto* image = std::get_if<ai::ImageBlock>(&block);
    const auto* document = std::get_if<ai::DocumentBlock>(&block);
    if (!image && !document)
        return;
    json_begin(p, "attachment");
    json_key_text(p, "name", image ? image->name : document->name);
    json_key_text(p, "media", ai::attachment_media_type(image ? image->kind : document->kind));
    json::jsonw_key(p.writer, "size");
    json::jsonw_u64(p.writer, image ? image->byte_size : document->byte_size);
    if (image && image->width != 0 && image->height != 0) {
        json::jsonw_key(p.writer, "width");
        json::jsonw_u64(p.writer, image->width);
        json::jsonw_key(p.writer, "height");
        json::jsonw_u64(p.writer, image->height);
    }
    if (document && document->pages != 0) {
        json::jsonw_key(p.writer, "pages");
        json::jsonw_u64(p.writer, document->pages);
    }
    const std::string& path = image ? image->path : document->path;
    if (!path.empty())
        json_key_text(p, "path", path);
    json_end(p);
}

void oneshot_notice(OneshotPrinter& p, std::string_view text)
{
    if (p.json) {
        oneshot_write_note_event(p, text);
        return;
    }
    oneshot_stderr_notice(p, text);
}

void oneshot_stderr_notice(OneshotPrinter& p, std::string_view text)
{
    if (!p.json)
        close_answer_line(p);
    // A notice of several lines (a failure's text with its hint) keeps them as lines.
    std::string line = "quarnel: ";
    push_safe_lines(line, text);
    line += '\n';
    write_error_stream(p, line);
}

void oneshot_finish_line(OneshotPrinter& p)
{
    oneshot_release_held(p);
    if (!p.json && p.wrote_any && p.last_byte != '\n') {
        write_raw(p, "\n");
        p.last_byte = '\n';
    }
    p.output->flush();
}

} // namespace quarnel::session
