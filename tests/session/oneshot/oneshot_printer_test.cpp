/*
 * Drives the one-shot printer with hand-made events and checks the exact bytes, writes and flushes
 * that reach its sinks. A printer is made from an output sink, a JSON flag, a terminal flag and,
 * in some tests, an error sink; the write calls then go through it, and oneshot_finish_line ends a
 * text line still open. In text mode the answer goes to the first sink and messages to the error
 * sink, while in JSON mode reports become lines on the first. The sinks are taken by reference, so
 * each is declared before its printer and outlives it.
 */
#include "session/oneshot/oneshot_printer.h"

#include "agent/goals/goal_json.h"
#include "agent/progress.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::session {
namespace {

// Collects what the printer writes, and counts writes and flushes.
class CaptureSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override
    {
        text.append(bytes);
        ++writes;
    }
    void flush() override { ++flushes; }

    std::string text;
    int writes = 0;
    int flushes = 0;
};

// A closed pipe: every write fails and the failure is dropped; what the printer offered is kept
// so that a test can tell the printer went on.
class ClosedSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override { offered.append(bytes); }
    void flush() override { ++flushes; }

    std::string offered;
    int flushes = 0;
};

// Wraps the text as the variant type that oneshot_write_event takes, with one call standing for
// one streamed piece of the answer.
agent::ProgressEvent text_event(std::string text)
{
    return agent::ProgressText{std::move(text)};
}

// In text mode the answer alone goes to stdout: errors, notes and notices go to stderr, so that
// `quarnel -p ... > answer.txt` never captures one. The answer's open line is ended first.
TEST(OneshotPrinterText, ErrorsNotesAndNoticesGoToStderrAfterTheAnswerLineIsEnded)
{
    // Each write is a lambda without captures, so it converts to a plain function pointer and one
    // loop can run the three kinds of message.
    struct Case {
        std::string_view name;
        void (*write)(session::OneshotPrinter&);
        std::string_view err;
    };
    const Case cases[] = {
        {"note", [](session::OneshotPrinter& p) { session::oneshot_write_note_event(p, "goal met"); }, "\u00b7 goal met\n"},
        {"error", [](session::OneshotPrinter& p) { session::oneshot_write_error_event(p, "the provider hung up"); },
         "error: the provider hung up\n"},
        {"notice", [](session::OneshotPrinter& p) { session::oneshot_notice(p, "retrying \x1b[31m"); },
         "quarnel: retrying ^[[31m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSink out;
        CaptureSink err;
        session::OneshotPrinter printer = session::oneshot_printer_make(out, false, false, &err);
        // Two pieces without a line feed leave the line open, which is the state the message has
        // to deal with.
        session::oneshot_write_event(printer, text_event("The answer "));
        session::oneshot_write_event(printer, text_event("is 42"));
        c.write(printer);
        // Read before oneshot_finish_line, so that the count shows a flush caused by the answer or
        // the message and not by the closing call.
        const int flushes = out.flushes;
        session::oneshot_finish_line(printer);
        // One line feed in total: the message ended the open line, so the closing call must not
        // add a second one.
        EXPECT_EQ(out.text, "The answer is 42\n");
        EXPECT_EQ(err.text, c.err);
        EXPECT_GE(flushes, 1);
    }
}

// The body follows a status prefix, so the JSON has to be found inside the message. Its
// error.message alone is printed; the prefix and the type are dropped.
TEST(OneshotPrinterText, ErrorShowsTheProvidersOwnMessageOfAJsonBody)
{
    CaptureSink sink;
    CaptureSink err;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false, &err);
    session::oneshot_write_error_event(printer, R"(HTTP 400: {"error":{"type":"invalid","message":"model not found"}})");
    EXPECT_EQ(err.text, "error: model not found\n");
    EXPECT_EQ(sink.text, "");
}

TEST(OneshotPrinterText, OnlyTextEventsPrint)
{
    CaptureSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false);
    // Kinds that do carry content, such as thinking, a tool start and a harness note, so silence
    // here is a choice of text mode and not a lack of data.
    const agent::ProgressEvent others[] = {
        agent::ProgressThinking{"hmm"},
        agent::ProgressToolStart{"t1", "read", R"({"path":"a"})"},
        agent::ProgressStepEnd{},
        agent::ProgressHarness{"note"},
    };
    for (const auto& event : others)
        session::oneshot_write_event(printer, event);
    // Nothing was written, so there is no line to end, and the closing call must not leave a lone
    // line feed.
    session::oneshot_finish_line(printer);
    EXPECT_EQ(sink.text, "");
}

// The third argument of oneshot_printer_make says whether the output is a terminal. There the
// escape byte becomes the two characters ^[ so that it cannot act, while the line feed stays; a
// file gets the answer byte for byte.
TEST(OneshotPrinterText, EscapesAreShownOnATerminalAndKeptInAFile)
{
    const std::string answer = "red \x1b[31mtext\x1b[0m\nnext line";
    CaptureSink terminal;
    session::OneshotPrinter on_terminal = session::oneshot_printer_make(terminal, false, true);
    session::oneshot_write_event(on_terminal, text_event(answer));
    EXPECT_EQ(terminal.text, "red ^[[31mtext^[[0m\nnext line");

    CaptureSink file;
    session::OneshotPrinter to_file = session::oneshot_printer_make(file, false, false);
    session::oneshot_write_event(to_file, text_event(answer));
    EXPECT_EQ(file.text, answer);
}

// The second message already contains the command, so a sign in line would say it twice. The first
// one lacks it and gets the line.
TEST(OneshotPrinterText, SignInErrorAddsTheHowLineOnlyWhenTheMessageLacksIt)
{
    struct Case {
        std::string_view message;
        std::string_view expected;
    };
    const Case cases[] = {
        {"the key was refused", "error: the key was refused\nsign in: quarnel login openai\n"},
        {"the key was refused: run quarnel login openai", "error: the key was refused: run quarnel login openai\n"},
    };
    for (const Case& c : cases) {
        CaptureSink sink;
        CaptureSink err;
        session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false, &err);
        session::oneshot_write_sign_in_error_event(printer, c.message, "openai", "quarnel login openai");
        EXPECT_EQ(err.text, c.expected) << c.message;
        EXPECT_EQ(sink.text, "");
    }
}

TEST(OneshotPrinterText, RussianWordsOfErrorLines)
{
    // The language is set for the whole program, so it is put back right after the write and
    // before the check; later tests expect the English words.
    state::set_ui_language(state::UiLanguage::Russian);
    CaptureSink sink;
    CaptureSink err;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, false, false, &err);
    session::oneshot_write_sign_in_error_event(printer, "boom", "openai", "quarnel login openai");
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(err.text, "ошибка: boom\nвход: quarnel login openai\n");
}

// The line feed inside the note is escaped, so the report stays on one line. The two writes are
// the object and then its own line feed.
TEST(OneshotPrinterJson, EachReportIsOneWholeLineWrittenAsObjectThenLineFeed)
{
    CaptureSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    session::oneshot_write_note_event(printer, "two\nlines");
    EXPECT_EQ(sink.text, "{\"type\":\"note\",\"text\":\"two\\nlines\"}\n");
    EXPECT_EQ(sink.writes, 2);
}

// Optional members appear only when they are known, and a line feed ends each object, so one long
// string can check them all in order.
TEST(OneshotPrinterJson, LinesOfThePrintersOwnKinds)
{
    CaptureSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    session::oneshot_write_error_event(printer, "no key");
    session::oneshot_write_sign_in_error_event(printer, "refused: quarnel login x", "x", "quarnel login x");
    // The callback writes the members of the object, here through the goal's own JSON writer. The
    // words \"goal met\" do not appear in the JSON line.
    session::oneshot_write_goal_event(
        printer,
        [](json::JsonWriter& w) {
            agent::goal_status_write_json({.state = agent::GoalRunState::Met, .turn = 3, .ran_ms = 1200}, w);
        },
        "goal met");
    session::oneshot_write_attachment_event(printer, ai::ImageBlock{.width = 4, .height = 3, .byte_size = 10, .name = "a.png", .path = "/t/a.png"});
    // The media type comes from the kind and not from the name, so b.png is reported as
    // image/webp. The height is not set, so the width of 4 is left out too: the size in pixels is
    // given in full or not at all.
    session::oneshot_write_attachment_event(printer, ai::ImageBlock{.kind = ai::AttachmentKind::Webp, .width = 4, .byte_size = 5, .name = "b.png"});
    // No page count is set, so the line has no pages member; the next document has 12 and gets
    // one.
    session::oneshot_write_attachment_event(printer, ai::DocumentBlock{.byte_size = 7, .name = "c.pdf"});
    session::oneshot_write_attachment_event(printer, ai::DocumentBlock{.pages = 12, .byte_size = 7, .name = "d.pdf"});
    // A block that is no attachment writes nothing, so the expected text ends with the line for
    // d.pdf.
    session::oneshot_write_attachment_event(printer, ai::TextBlock{"not an attachment"});
    EXPECT_EQ(sink.text,
              "{\"type\":\"error\",\"message\":\"no key\"}\n"
              "{\"type\":\"error\",\"message\":\"refused: quarnel login x\",\"cause\":\"sign_in\",\"account\":\"x\","
              "\"how\":\"quarnel login x\"}\n"
              "{\"type\":\"goal\",\"state\":\"met\",\"turn\":3,\"ran_ms\":1200,\"queued_ms\":0}\n"
              "{\"type\":\"attachment\",\"name\":\"a.png\",\"media\":\"image/png\",\"size\":10,\"width\":4,"
              "\"height\":3,\"path\":\"/t/a.png\"}\n"
              "{\"type\":\"attachment\",\"name\":\"b.png\",\"media\":\"image/webp\",\"size\":5}\n"
              "{\"type\":\"attachment\",\"name\":\"c.pdf\",\"media\":\"application/pdf\",\"size\":7}\n"
              "{\"type\":\"attachment\",\"name\":\"d.pdf\",\"media\":\"application/pdf\",\"size\":7,\"pages\":12}\n");
}

// The model and its effort form an entry in the by list, and the other totals follow as plain
// members. The same totals given to a text printer must print nothing.
TEST(OneshotPrinterJson, SignatureLineCarriesTheTurnStatistics)
{
    CaptureSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    agent::TurnSignature totals;
    totals.models.push_back({.model = "deepseek-flash", .effort = ai::EffortLevel::High});
    totals.duration_ms = 1500;
    totals.input = 100;
    totals.output = 20;
    totals.stop = ai::StopReason::EndTurn;
    session::oneshot_write_signature_event(printer, totals);
    EXPECT_EQ(sink.text, "{\"type\":\"signature\",\"of\":\"turn\",\"by\":[{\"model\":\"deepseek-flash\",\"effort\":"
                         "\"high\"}],\"ms\":1500,\"input\":100,\"output\":20,\"stop\":\"end_turn\"}\n");
    CaptureSink text_sink;
    session::OneshotPrinter text_printer = session::oneshot_printer_make(text_sink, false, false);
    session::oneshot_write_signature_event(text_printer, totals);
    EXPECT_EQ(text_sink.text, "");
}

// An internal event has no JSON form, and wrapping it once or twice as a subagent's must not give
// it one. The count of writes must be 0 too: the line feed is a write of its own and could slip
// out without its object.
TEST(OneshotPrinterJson, EventsWithoutAJsonFormWriteNothingAtAll)
{
    CaptureSink sink;
    session::OneshotPrinter printer = session::oneshot_printer_make(sink, true, false);
    session::oneshot_write_event(printer, agent::ProgressInternal{17});
    session::oneshot_write_event(printer, agent::ProgressNested("sub", agent::ProgressInternal{3}));
    session::oneshot_write_event(printer, agent::ProgressNested("a", agent::ProgressNested("b", agent::ProgressInternal{3})));
    session::oneshot_finish_line(printer);
    EXPECT_EQ(sink.text, "");
    EXPECT_EQ(sink.writes, 0);
}

// The printer neither stops nor changes course when its output is closed: it offers the closed
// sink every byte a working one gets, flushes the same, and ends in the same state.
TEST(OneshotPrinter, AClosedOutputIsNotAnError)
{
    // Both modes run with the terminal flag set, and each has its own pair of printers, one on
    // closed sinks and one on working ones.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON Lines" : "text");
        ClosedSink closed;
        CaptureSink open;
        ClosedSink closed_err;
        CaptureSink open_err;
        session::OneshotPrinter on_closed = session::oneshot_printer_make(closed, json, true, &closed_err);
        session::OneshotPrinter on_open = session::oneshot_printer_make(open, json, true, &open_err);
        // Both printers get the same calls in the same order, so a difference found below can come
        // only from the sinks. The last text follows a note and an error, to show that the printer
        // goes on after them.
        for (session::OneshotPrinter* printer : {&on_closed, &on_open}) {
            session::oneshot_write_event(*printer, text_event("x"));
            session::oneshot_write_note_event(*printer, "n");
            session::oneshot_write_error_event(*printer, "e");
            session::oneshot_write_event(*printer, text_event("after the errors"));
            session::oneshot_finish_line(*printer);
        }
        // Without this and the next check the comparisons would also pass if neither printer had
        // written anything.
        ASSERT_FALSE(open.text.empty());
        EXPECT_NE(open.text.find("after the errors"), std::string::npos) << open.text;
        EXPECT_EQ(closed.offered, open.text);
        EXPECT_EQ(closed_err.offered, open_err.text);
        EXPECT_EQ(closed.flushes, open.flushes);
        // The printer's own record of what it wrote must match as well, since a failed write that
        // changed it could alter the output that follows.
        EXPECT_EQ(on_closed.wrote_any, on_open.wrote_any);
        EXPECT_EQ(on_closed.last_byte, on_open.last_byte);
    }
}

} // namespace
} // namespace quarnel::session
