// keys/inquiry_keys.h: the question window's keys. A key changes the inquiry and answers an
// `InquiryOutcome`; it never acts on the rest of the program (keys/inquiry_outcomes.h carries the
// outcome out). UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inquiry_state.h"
#include "console/input_event.h"

namespace quarnel::keys {

// Every key while the window is active (after the few keys the prompt's dispatch takes first).
app::InquiryOutcome inquiry_handle_key(app::Inquiry& inquiry, const console::KeyEvent& key);
// The review page's keys.
app::InquiryOutcome inquiry_review_key(app::Inquiry& inquiry, const console::KeyEvent& key);
// A digit 1 to 5 on a question page: selects the row (ticking it on a multiple choice); never
// chooses.
app::InquiryOutcome inquiry_digit_key(app::Inquiry& inquiry, char32_t digit);
// Enter or a digit on a row of a Startup question: the selected option is chosen at once.
app::InquiryOutcome inquiry_startup_choose(app::Inquiry& inquiry);
// The free row's line editing.
void inquiry_edit_key(app::InquiryQuestion& question, const console::KeyEvent& key);
// Inserts one character at the caret; control characters are refused.
void inquiry_insert_char(app::InquiryQuestion& question, char32_t c);
// "/stop" alone or followed by white space, trimmed: the command to run; none otherwise.
std::optional<std::string> inquiry_parse_stop_command(std::string_view free_text);
// One answer per question, in order, answered or not.
std::vector<app::InquiryAnswer> inquiry_collect_answers(const std::vector<app::InquiryQuestion>& questions);

// Shared with the click handler: Enter on the selected option of the current question (one
// question: Submitted; more: the next page, the review page with "Submit answers" selected).
app::InquiryOutcome inquiry_choose_selected(app::Inquiry& inquiry);

} // namespace quarnel::keys
