// app/inquiry_state.h: the question window (an inquiry): one to four questions of up to five
// numbered rows each, the page shown, the rows the last draw laid out for clicks, and the reply
// cell of an asker that waits. The keys live in keys/inquiry_keys.h, the drawing in
// screen/inquiry_window.h. UI thread only (the reply cell is shared with the asker).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/question_args.h"
#include "session/reply_cell.h"
#include "turn/question_tool.h"

namespace quarnel::app {

// Numbers fixed: the outcome applier and the key lines switch on them.
enum class InquiryMode : uint8_t {
    Question = 0,    // the model's question tool
    Startup = 1,     // a choice the start-up needs before any work (the working-copy question)
    GoalOffer = 2,   // the proposed goal of an ultra cycle
    RsiPlan = 3,     // the plan of a self-improvement run
    ChoiceOffer = 4, // an offer whose options are ticked and applied together
    None = 5,
};

// At most four questions, and five numbered rows per question: the layout relies on both.
inline constexpr size_t INQUIRY_MAX_QUESTIONS = 4;
inline constexpr size_t INQUIRY_MAX_ROWS = 5;

using InquiryOption = agent::QuestionOption;
// One answer per question, in question order: the trimmed free text and the chosen bits.
using InquiryAnswer = turn::QuestionAnswer;

struct InquiryQuestion {
    std::string header; // cut to 12 cells by the builder
    std::string text;   // lines separated by "\n"
    std::vector<InquiryOption> options;
    std::string free_text;
    std::string free_label = "Type something else";
    std::string free_hint = "type your own answer";
    uint8_t cursor = 0; // the row selected; the number of options is the free row
    size_t caret = 0;   // byte offset in free_text, on a character boundary
    bool multi = false;
    bool options_only = false;
    uint8_t chosen = 0; // bit i: option i

    bool has_free_row() const { return !options_only; }
    // Options plus the free row (or a ChoiceOffer's last row).
    size_t row_count() const { return options.size() + (options_only ? 0 : 1); }
};

// A region the last draw laid out: a tab (kind 0, index the question) or a row (kind 1, index
// the row on the page); `line` counts from the window's first line, columns end exclusive.
struct InquiryHitRow {
    uint8_t kind = 0;
    size_t index = 0;
    size_t line = 0;
    uint64_t first_col = 0;
    uint64_t end_col = 0;
    bool operator==(const InquiryHitRow&) const = default;
};

// What a key or click did to the window; numbers fixed (3 and 5 are never produced).
enum class InquiryOutcomeKind : uint8_t {
    Submitted = 0,
    AnsweredInChat = 1,
    Exit = 2,
    Stay = 4,
    Cancelled = 6,
    Picked = 7,
    Skipped = 8,
    UseStop = 9,
    OpenCommandLine = 10,
    RunCommand = 11,
};

struct InquiryOutcome {
    InquiryOutcomeKind kind = InquiryOutcomeKind::Stay;
    std::vector<InquiryAnswer> answers; // Submitted, AnsweredInChat
    uint8_t chosen = 0;                 // Picked
    std::string command;                // RunCommand
    bool operator==(const InquiryOutcome&) const = default;
};

// What reaches a waiting asker: how the window ended and the answers it held.
struct InquiryReply {
    InquiryOutcomeKind kind = InquiryOutcomeKind::Exit;
    std::vector<InquiryAnswer> answers;
    bool operator==(const InquiryReply&) const = default;
};
using InquiryReplyCell = session::ReplyCell<InquiryReply>;

// A question as it arrives from an asker that waits: the model's question tool, or the start-up.
struct InquiryRequest {
    std::string id;
    std::vector<agent::QuestionSpec> questions;
    std::shared_ptr<InquiryReplyCell> reply;
};

struct Inquiry {
    InquiryMode mode = InquiryMode::None;
    std::shared_ptr<InquiryReplyCell> reply; // Question and Startup only
    // A question from another thread answered through its own cell: a call of the model's
    // question tool (all its questions), or a one-choice question of the session.
    std::shared_ptr<session::ToolQuestionReplyCell> tool_reply;
    std::shared_ptr<session::QuestionReplyCell> choice_reply;
    std::string origin;                      // "startup-occupancy", "ultra-…", a tool call id
    std::vector<InquiryQuestion> questions;
    std::vector<InquiryHitRow> hit_rows; // refilled by every draw
    size_t current = 0;                  // the number of questions: the review page
    size_t review_cursor = 0;            // the number of questions: "Submit answers"
    size_t scroll = 0;                   // first option row shown; written by the draw
    bool stop_only = false;              // only /stop leaves it

    bool on_review() const { return questions.size() >= 2 && current >= questions.size(); }
    // Tabs: the questions and "Submit" with two or more questions, else one.
    size_t tab_count() const { return questions.size() >= 2 ? questions.size() + 1 : 1; }
};

// Whether a question counts as answered (an options-only one: exactly one valid option).
bool inquiry_question_answered(const InquiryQuestion& question);

} // namespace quarnel::app
