// keys/side_question_keys.h: the keys of the side question (/btw) window: scrolling its thread,
// picking the last answer's numbered choices, editing its one-line input, asking, cutting an
// answer, and keeping, copying or forgetting the thread. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui_action.h"
#include "app/fwd.h"
#include "console/input_event.h"
#include "app/side_question_state.h"

namespace quarnel::keys {

inline constexpr std::string_view BTW_HINT_STILL_COMING = "the answer is still coming: wait for it, or Esc";
inline constexpr std::string_view BTW_HINT_FOLLOW_UP = "type a follow-up, or Esc to close";
inline constexpr std::string_view BTW_HINT_NOTHING_TO_KEEP = "nothing to keep yet: no whole answer";
inline constexpr std::string_view BTW_HINT_NOTHING_TO_COPY = "nothing to copy yet: no whole answer";
inline constexpr std::string_view BTW_HINT_COPIED = "copied";
inline constexpr std::string_view BTW_HINT_CLEARED = "cleared";
inline constexpr std::string_view BTW_NOT_AVAILABLE = "side questions are not available yet";

// The next side question: the question and the whole exchanges before it.
struct BtwRequest {
    std::string question;
    std::vector<std::pair<std::string, std::string>> thread; // question, answer
    bool subagents_at_work = false;
    uint32_t number = 0; // the question's number, which its answers carry
};

// What the window's keys need from outside the window. Each may be empty: the input steps then
// change the state's input line directly, and a question cannot be asked (its exchange fails
// with BTW_NOT_AVAILABLE).
struct SideQuestionServices {
    // Starts the side question worker for the request; the exchange is the thread's last.
    std::function<void(app::AppState&, BtwRequest)> worker_spawn;
    std::function<void(app::AppState&, std::string_view)> input_insert_text;
    std::function<void(app::AppState&, std::string_view)> input_set_text;
    std::function<void(app::AppState&, std::string_view)> push_notice_translated;
    std::function<void(app::AppState&)> command_menu_update;
    bool subagents_at_work = false;
};

// Every key while the window is open (no permission question pending, the prompt has the
// focus): outcome 1 (the key is taken or swallowed), 68 for Ctrl+Y with an answer, and
// NotHandled for Ctrl+D and whenever the window is closed.
app::KeyOutcome side_question_keys(app::AppState& state, const console::KeyEvent& key,
                                   const SideQuestionServices& services);

// The services of the running program: a question asked waits in the window's outgoing list
// for the UI loop, which hands it to the side question's thread.
const SideQuestionServices& side_question_services();

// `/btw QUESTION`: any open sheet closes; a question starts a fresh side conversation (the
// answer still coming is cut, the thread is forgotten, the window opens and asks); `/btw` alone
// only opens the window. `rest`: the words after "/btw".
app::KeyOutcome btw_command(app::AppState& state, std::string_view rest);

// ---- the record's own steps ----

// Cuts an answer still being written (cancel flag set, handle dropped; its exchange is dropped,
// as nothing more arrives for it), keeps the exchanges with a whole, non-blank answer in `kept`
// and empties the window's input and choices; with none to keep the thread is emptied. The
// hint is cleared. The window stays as it is.
void btw_close_keep_thread(app::SideQuestionState& btw);
// btw_close_keep_thread, then the window closes.
void btw_close(app::SideQuestionState& btw);
// Drops the kept thread, the exchanges and the choices, clears the hint, then closes: nothing
// of the side question goes with the next message.
void btw_forget(app::SideQuestionState& btw);
// Marks the last exchange whole with " · stopped" after what arrived, cancelling its request.
void btw_cut_answer(app::SideQuestionState& btw);
void btw_choices_clear(app::SideQuestionState& btw);
// The selected choices' texts joined by `separator`; none when none is selected.
std::optional<std::string> btw_choices_text(const app::SideQuestionState& btw, std::string_view separator);
// The whole thread framed for the model; none when no exchange has a whole answer.
std::optional<std::string> btw_thread_framed(const std::vector<app::BtwExchange>& thread);
// The note that puts the finished exchanges into the transcript: "btw › " and the question,
// then each line of the answer (trimmed as a whole, a CR before a LF dropped) indented by two
// spaces; exchanges apart by a line feed.
std::string btw_note_text(const std::vector<app::BtwExchange>& thread);
// Inserts `text` into the prompt's input at the cursor (kept on a character boundary) and puts
// the cursor after it.
void input_insert_at_cursor(app::AppState& state, std::string_view text);
// The newest whole exchange with an answer, or none.
const app::BtwExchange* btw_newest_whole(const std::vector<app::BtwExchange>& thread);
// Word moves and deletion in a one-line input (words are runs of non-space characters).
size_t btw_word_back(std::string_view text, size_t cursor);
size_t btw_word_forward(std::string_view text, size_t cursor);
void btw_delete_word_back(std::string& text, size_t& cursor);
// The request for the next question; none when the question is blank.
std::optional<BtwRequest> btw_request_build(const app::SideQuestionState& btw, std::string_view question,
                                            bool subagents_at_work);

} // namespace quarnel::keys
