// app/inquiry_open.cpp: building the question window's state.

#include "app/inquiry_open.h"
#include "app/app_state.h"

#include <bit>
#include <string>

#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::app {

namespace {

// Turns an asker's questions into the state the question window draws, and hands the result back
// when the window ends. A request passes through question_card_open for each of its questions,
// then through the refusal checks, and only an inquiry that passes them is returned. Installing it
// also sets the focus mode that goes with its mode; taking it out restores the prompt's. The asker
// is answered separately through whichever reply cells the inquiry holds, and each cell is dropped
// once used, so a repeated call finds nothing to answer.
constexpr uint64_t INQUIRY_HEADER_CELLS = 12;
constexpr size_t INQUIRY_TYPED_ROOM = 256;

// Drops each "**" pair from left to right and keeps a lone asterisk: "**a** * b" becomes "a * b",
// and "***" leaves "*".
std::string inquiry_without_emphasis(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "**") == 0) {
            at += 2;
            continue;
        }
        out += text[at++];
    }
    return out;
}

constexpr std::string_view RECAP_MARK = "[!RECAP]";

// A quoted line loses its quote mark, a recap line its marker; a line that held nothing but the
// marker goes. Each kept line is made terminal-safe; a closing line feed makes no empty line.
std::string inquiry_question_lines(std::string_view text)
{
    std::string out;
    bool first = true;
    for (size_t begin = 0; begin < text.size();) {
        const size_t newline = text.find('\n', begin);
        const std::string_view raw = text.substr(begin, newline == std::string_view::npos ? text.npos : newline - begin);
        // Past a closing line feed begin equals the size and the loop ends, so "a\n" gives one
        // line while "a\n\nb" keeps its blank middle line.
        begin = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view line = raw;
        // The quote mark has to go first, because the recap marker is looked for only at the start
        // of what is left: "> [!RECAP] Done" becomes "Done".
        if (line.starts_with('>')) {
            line.remove_prefix(1);
            if (line.starts_with(' '))
                line.remove_prefix(1);
        }
        if (line.starts_with(RECAP_MARK)) {
            line.remove_prefix(RECAP_MARK.size());
            if (line.starts_with(' '))
                line.remove_prefix(1);
        }
        // Only a line emptied by losing its marker is skipped. A blank line, or a bare ">", is
        // kept as an empty line and still separates paragraphs.
        if (line.empty() && raw.find(RECAP_MARK) != std::string_view::npos)
            continue;
        if (!first)
            out += '\n';
        // A flag is used rather than testing whether out is empty, since a kept first line may
        // itself be empty and still needs its line feed before the next one.
        first = false;
        text::push_sanitized_text(line, out);
    }
    return out;
}

// The header is cut to its cells as the screen shows it: made terminal-safe first.
std::string inquiry_header(std::string_view header)
{
    std::string safe;
    text::push_sanitized_text(inquiry_without_emphasis(header), safe);
    std::string out;
    render::push_text_ellipsized(out, safe, INQUIRY_HEADER_CELLS);
    return out;
}

bool inquiry_russian_now()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

} // namespace

InquiryQuestion question_card_open(std::string_view header, std::string_view text,
                                   const std::vector<agent::QuestionOption>& options, bool multi_select)
{
    InquiryQuestion card;
    card.header = inquiry_header(header);
    // Emphasis is removed before the lines are split, so a marker written as "**[!RECAP]**" is
    // still recognised at the start of its line.
    card.text = inquiry_question_lines(inquiry_without_emphasis(text));
    card.options.reserve(options.size());
    for (const agent::QuestionOption& option : options)
        card.options.push_back({inquiry_without_emphasis(option.label), inquiry_without_emphasis(option.description)});
    card.multi = multi_select;
    const bool russian = inquiry_russian_now();
    card.free_label = russian ? "\u041D\u0430\u043F\u0438\u0441\u0430\u0442\u044C \u0441\u0432\u043E\u0439 "
                                "\u0432\u0430\u0440\u0438\u0430\u043D\u0442"
                              : "Type something else";
    card.free_hint = russian ? "\u0432\u0432\u0435\u0434\u0438\u0442\u0435 \u0441\u0432\u043E\u0439 \u043E\u0442\u0432\u0435\u0442"
                             : "type your own answer";
    card.free_text.reserve(INQUIRY_TYPED_ROOM);
    return card;
}

void inquiry_install(AppState& state, Inquiry&& inquiry)
{
    state.input_keys.focus_mode = uint32_t(inquiry.mode);
    state.inquiry = std::move(inquiry);
}

std::optional<Inquiry> inquiry_take(AppState& state)
{
    std::optional<Inquiry> taken = std::move(state.inquiry);
    // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
    // state would still appear to hold a window.
    state.inquiry.reset();
    state.input_keys.focus_mode = INPUT_FOCUS_PROMPT;
    return taken;
}

std::string inquiry_open_refusal(const Inquiry& inquiry)
{
    if (inquiry.questions.empty())
        return "a question window needs at least one question";
    if (inquiry.questions.size() > INQUIRY_MAX_QUESTIONS)
        return "a question window holds at most four questions";
    for (const InquiryQuestion& question : inquiry.questions) {
        // Without options the rows are counted modulo nothing; no asker means to send that.
        if (question.options.empty())
            return "a question without options cannot be shown";
        // row_count includes the free row, so a question that has one can carry four options, and
        // an options-only question five.
        if (question.row_count() > INQUIRY_MAX_ROWS)
            return "a question shows at most five numbered rows";
    }
    return {};
}

// The reply cell and the id are moved out of the request before the checks run. After a refusal
// the request no longer holds the cell, so a caller that still has to answer the asker needs its
// own pointer to it.
std::expected<Inquiry, std::string> inquiry_state_new(InquiryRequest&& request, InquiryMode mode)
{
    Inquiry inquiry;
    inquiry.mode = mode;
    inquiry.reply = std::move(request.reply);
    inquiry.origin = std::move(request.id);
    // Compared through inquiry.origin because request.id has already been moved from.
    const bool occupancy = inquiry.origin == OCCUPANCY_REQUEST_ID;
    const bool russian = inquiry_russian_now();
    inquiry.questions.reserve(request.questions.size());
    for (const agent::QuestionSpec& question : request.questions) {
        InquiryQuestion card =
            question_card_open(question.header, question.question, question.options, question.multi_select);
        if (occupancy) {
            card.free_label = russian ? "\u041D\u0430\u0437\u0432\u0430\u0442\u044C worktree" : "Name the worktree";
            card.free_hint = russian ? "\u0432\u0432\u0435\u0434\u0438\u0442\u0435 \u0438\u043C\u044F worktree"
                                     : "type a worktree name";
        }
        inquiry.questions.push_back(std::move(card));
    }
    request.questions.clear();
    if (std::string refusal = inquiry_open_refusal(inquiry); !refusal.empty())
        return std::unexpected(std::move(refusal));
    return inquiry;
}

void inquiry_send_answer(Inquiry& inquiry, InquiryOutcomeKind kind, std::vector<InquiryAnswer> answers)
{
    if (inquiry.choice_reply) {
        // One choice: the lowest option ticked, nothing when the window closed without one.
        std::optional<size_t> choice;
        // The lowest set bit is the option's index: chosen 0b0110 gives 1. Zero is excluded first,
        // as it has no set bit and would count to the full width of the type.
        if (kind == InquiryOutcomeKind::Submitted && !answers.empty() && answers.front().chosen != 0)
            choice = size_t(std::countr_zero(unsigned(answers.front().chosen)));
        inquiry.choice_reply->answer(choice);
        inquiry.choice_reply.reset();
    }
    if (inquiry.tool_reply) {
        // Submitted answers every question; any other end closes the window with what was given.
        turn::QuestionReply reply;
        reply.kind = kind == InquiryOutcomeKind::Submitted ? turn::QuestionReply::Kind::Answered
                                                           : turn::QuestionReply::Kind::Closed;
        for (InquiryAnswer& answer : answers)
            reply.answers.emplace_back(std::move(answer));
        // The reply carries exactly one answer per question: with three questions and one answer
        // given, two default answers are appended.
        reply.answers.resize(inquiry.questions.size());
        inquiry.tool_reply->answer(std::move(reply));
        inquiry.tool_reply.reset();
        return;
    }
    if (!inquiry.reply)
        return;
    inquiry.reply->answer(InquiryReply{kind, std::move(answers)});
    inquiry.reply.reset();
}

} // namespace quarnel::app
