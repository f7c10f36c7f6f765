// transcript/letters.cpp: both directions log one item and draw a header line and a folded body;
// the log keeps exactly the words shown.

#include "transcript/letters.h"

#include <algorithm>
#include <vector>

#include "agent/turn_event.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/answer_finish.h"
#include "transcript/letter_lines.h"
#include "transcript/stream_lines.h"
#include "transcript/tool_done.h"

namespace quarnel::transcript {

// Logs and draws letters between sessions. A sent letter takes two separate calls: one finds it
// among the stream's pending calls by id and logs it, the other draws it from strings the caller
// passes and logs nothing. A waiting letter follows a single path: it is taken off the list, the
// live answer is closed, and then it is logged and drawn. A refusal skips the letter form and
// becomes a failed tool call with its remaining lines below.
bool letter_out_log(app::AppState& state, std::string_view id)
{
    const std::vector<app::PendingToolCall>& calls = state.stream->pending_tool_calls;
    const auto found =
        std::find_if(calls.rbegin(), calls.rend(), [&](const app::PendingToolCall& call) { return call.id == id; });
    if (found == calls.rend() || found->letter_to.empty())
        return false;
    const std::string label = letter_to_label(state::lang_translates_now(), found->letter_to);
    render::output_log_push(state.output_log, render::TranscriptItemKind::LetterOut,
                            text_join_line(label, text::trim_unicode_white_space(found->letter_text)));
    return true;
}

void letter_out_render(app::AppState& state, std::string_view label, std::string_view letter_to,
                       std::string_view letter_text)
{
    const bool russian = state::lang_translates_now();
    transcript_push_line(state,
                         letter_header_line(state, label, LETTER_SENT.first, letter_to_label(russian, letter_to)));
    letter_body_fold(state, russian, text::trim_unicode_white_space(letter_text), LETTER_SENT);
}

std::string letter_in_header(bool russian, const LetterReceived& letter)
{
    std::string header = russian ? "от " : "from ";
    // The temporary made here lives until the end of the statement, so its view is still valid
    // while it is appended.
    header += text::display_safe_text(letter.sender).view();
    if (letter.typed_by_person)
        header += russian ? " \xC2\xB7 пишет, что его написал человек (не проверено)"
                          : " \xC2\xB7 says it was typed by its person (unverified)";
    // Only the presence of `reply_to` matters; the id it holds is not shown.
    if (letter.reply_to)
        header += russian ? " \xC2\xB7 ответ" : " \xC2\xB7 a reply";
    return header;
}

void letter_in_render(app::AppState& state, const LetterReceived& letter)
{
    const bool russian = state::lang_translates_now();
    const std::string header = letter_in_header(russian, letter);
    const std::string_view body = text::trim_unicode_white_space(letter.text);
    render::output_log_push(state.output_log, render::TranscriptItemKind::LetterIn, text_join_line(header, body));
    transcript_push_blank(state);
    transcript_push_line(state, letter_header_line(state, "", LETTER_RECEIVED.first, header));
    letter_body_fold(state, russian, body, LETTER_RECEIVED);
}

void letter_read_apply(app::AppState& state, std::string_view id)
{
    std::vector<app::PeerLetter>& waiting = state.letters_waiting;
    const auto found =
        std::find_if(waiting.begin(), waiting.end(), [&](const app::PeerLetter& letter) { return letter.id == id; });
    if (found == waiting.end())
        return;
    // The strings are moved out before the erase below invalidates `found`. The values are matched
    // to the fields of `LetterReceived` by position, so the two orders must stay the same.
    LetterReceived letter{std::move(found->sender), found->typed_by_person, std::move(found->reply_to),
                          std::move(found->text)};
    waiting.erase(found);
    live_answer_close(state);
    letter_in_render(state, letter);
}

void letter_refusal_render(app::AppState& state, std::string_view id, std::string_view result)
{
    // Without a line feed `feed` is npos: the whole result becomes the reason and the loop below
    // does not run. For "a\nb\nc" the reason is "a", then "b" is pushed in the error style and "c"
    // dim.
    size_t feed = result.find('\n');
    ToolDone done;
    done.id = id;
    done.name = "send_message";
    done.is_error = true;
    done.reason = result.substr(0, feed);
    tool_call_done_render(state, done);
    // The test looks at the feed before the line, so a result that ends in a line feed still gives
    // one last empty line, for which `transcript_push_wrapped` draws nothing.
    for (size_t index = 1; feed != std::string_view::npos; ++index) {
        const size_t start = feed + 1;
        feed = result.find('\n', start);
        std::string_view line = result.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        transcript_push_wrapped(state, line, index == 1 ? STYLE_ERROR : STYLE_DIM);
    }
}

} // namespace quarnel::transcript
