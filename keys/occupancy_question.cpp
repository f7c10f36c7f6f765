// keys/occupancy_question.cpp: the working-copy question and its texts.
#include "keys/occupancy_question.h"

#include <span>

#include "keys/inquiry_state.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/packed_rows.h"

namespace quarnel::keys {

namespace {

// Builds the start-up question about a shared or unverifiable working copy, and the sentences that
// go with it. Two fixed tables of rows hold the answers, and the inquiry builder picks one by
// `in_use`, translates its rows, installs the inquiry in the state and returns the reply cell that
// the inquiry shares. The message functions only append text to the caller's string; the builder
// takes its message ready-made and does not translate it.
struct OccupancyRow {
    std::string_view label;
    std::string_view description;
};

// Names the row's text fields for both the packer and the view below, so the two work from the
// same fields in the same order.
constexpr auto each_in_use_rows_text = [](auto& row, auto&& text) {
    text(row.label);
    text(row.description);
};
// Row order is part of the contract: it must match OccupancyChoice, so a chosen bit 2 means
// "Resume a session". Reordering or inserting a row means changing the enum too.
constexpr auto IN_USE_ROWS_PACKED = text::pack_rows(
    [] {
        return std::to_array<OccupancyRow>({
            {"Create a fresh worktree (Recommended)",
             "Move this session there; do not reuse another session's checkout."},
            {"Stay in this working copy", "Explicitly allow concurrent sessions to edit the same files."},
            {"Resume a session", "Stay here and choose an earlier session of this project."},
            {"Exit", "Start no task and change no files."},
        });
    },
    each_in_use_rows_text);
constexpr text::RowsView<text::packed_rows<IN_USE_ROWS_PACKED, decltype(each_in_use_rows_text)>> IN_USE_ROWS{};

constexpr auto each_unverified_rows_text = [](auto& row, auto&& text) {
    text(row.label);
    text(row.description);
};
// These rows have their own numbering: Exit is row 1 here, not OccupancyChoice::Exit, which is 3.
constexpr auto UNVERIFIED_ROWS_PACKED = text::pack_rows(
    [] {
        return std::to_array<OccupancyRow>({
            {"Retry the check", "Keep tasks paused until occupancy can be verified."},
            {"Exit", "Do not assume this checkout is free."},
        });
    },
    each_unverified_rows_text);
constexpr text::RowsView<text::packed_rows<UNVERIFIED_ROWS_PACKED, decltype(each_unverified_rows_text)>>
    UNVERIFIED_ROWS{};

} // namespace

std::shared_ptr<app::InquiryReplyCell> occupancy_inquiry(app::AppState& state, std::string_view message, bool in_use)
{
    agent::QuestionSpec question;
    question.header = std::string(state::translate_ui_text("Working copy"));
    question.question = std::string(message);
    // Both branches are spelled out as spans because the two views are different types and the
    // conditional needs a common one.
    const std::span<const OccupancyRow> rows = in_use ? std::span<const OccupancyRow>(IN_USE_ROWS)
                                                      : std::span<const OccupancyRow>(UNVERIFIED_ROWS);
    for (const OccupancyRow& row : rows)
        question.options.push_back({std::string(state::translate_ui_text(row.label)),
                                    std::string(state::translate_ui_text(row.description))});
    app::InquiryRequest request;
    request.id = std::string(OCCUPANCY_REQUEST_ID);
    request.questions.push_back(std::move(question));
    request.reply = std::make_shared<app::InquiryReplyCell>();
    // Taken before the request is moved away below, since the move leaves `request.reply` null;
    // both pointers share one cell.
    std::shared_ptr<app::InquiryReplyCell> reply = request.reply;
    // The rows are fixed and within the window's limits, so the opener cannot refuse them.
    std::expected<app::Inquiry, std::string> inquiry = inquiry_state_new(std::move(request), app::InquiryMode::Startup);
    // A refusal installs nothing, so the cell is answered with Exit here; otherwise the caller
    // would hold a cell that no window could answer.
    if (!inquiry) {
        reply->answer(app::InquiryReply{app::InquiryOutcomeKind::Exit, {}});
        return reply;
    }
    // Set before the inquiry is moved into the state. `front()` is the single question pushed
    // above.
    inquiry->questions.front().options_only = !in_use;
    inquiry_install(state, std::move(*inquiry));
    return reply;
}

// Appends without clearing `out`. A count of 2 in English begins "2 other live quarnel
// session(s)".
void occupancy_in_use_message(std::string& out, bool russian, uint64_t count)
{
    if (russian) {
        out += "\u042D\u0442\u0443 \u0440\u0430\u0431\u043E\u0447\u0443\u044E \u043A\u043E\u043F\u0438\u044E "
               "\u0438\u0441\u043F\u043E\u043B\u044C\u0437\u0443\u044E\u0442 \u0434\u0440\u0443\u0433\u0438\u0435 "
               "\u0430\u043A\u0442\u0438\u0432\u043D\u044B\u0435 \u0441\u0435\u0441\u0441\u0438\u0438 quarnel: ";
        text::push_decimal(count, out);
        out += ". \u0421\u043E\u0437\u0434\u0430\u0442\u044C \u043E\u0442\u0434\u0435\u043B\u044C\u043D\u044B\u0439 "
               "worktree \u043E\u0442 \u0435\u0451 HEAD? \u041D\u0435\u0437\u0430\u043A\u043E\u043C\u043C\u0438\u0447"
               "\u0435\u043D\u043D\u044B\u0435 \u0438\u0437\u043C\u0435\u043D\u0435\u043D\u0438\u044F "
               "\u043E\u0441\u0442\u0430\u043D\u0443\u0442\u0441\u044F \u0437\u0434\u0435\u0441\u044C.";
        // Leaves here so that the English sentence is not appended after the Russian one.
        return;
    }
    text::push_decimal(count, out);
    out += " other live quarnel session(s) use this working copy. Create an isolated worktree from its HEAD? "
           "Uncommitted changes stay here.";
}

void occupancy_unverified_message(std::string& out, bool russian, std::string_view error)
{
    out += russian ? "\u041D\u0435 \u0443\u0434\u0430\u043B\u043E\u0441\u044C \u043F\u0440\u043E\u0432\u0435\u0440"
                     "\u0438\u0442\u044C \u0437\u0430\u043D\u044F\u0442\u043E\u0441\u0442\u044C \u0440\u0430\u0431"
                     "\u043E\u0447\u0435\u0439 \u043A\u043E\u043F\u0438\u0438: "
                   : "Cannot verify checkout occupancy: ";
    // The error goes in as given, untranslated, in either language; the tail that follows supplies
    // the full stop.
    out += error;
    out += russian ? ". \u041D\u0438 \u043E\u0434\u043D\u0430 \u0437\u0430\u0434\u0430\u0447\u0430 \u043D\u0435 "
                     "\u0437\u0430\u043F\u0443\u0449\u0435\u043D\u0430."
                   : ". No task has started.";
}

} // namespace quarnel::keys
