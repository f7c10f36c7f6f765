// transcript/letters.h: letters between sessions in the transcript and the output log: a letter
// sent ("→" and its recipients), a letter received ("←" and its sender), and the lines under a
// `send_message` that reached only some of its recipients. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::transcript {

// The fields of a received letter that the transcript shows.
struct LetterReceived {
    std::string sender;
    bool typed_by_person = false; // the sender says its person wrote it (nothing proves it)
    std::optional<std::string> reply_to;
    std::string text;
};

// Logs the letter of the call `id` (the newest call in flight with that id) as a `LetterOut` item:
// "to " + recipients, a line feed, the text trimmed. False (nothing logged) when the call carries
// no letter: the caller logs its call text instead.
bool letter_out_log(app::AppState& state, std::string_view id);

// Draws a sent letter when its call ends: the "→ " header after the decision's label, and the
// folded body.
void letter_out_render(app::AppState& state, std::string_view label, std::string_view letter_to,
                       std::string_view letter_text);

// Logs a received letter and draws it: a blank line, the "← " header, the folded body.
void letter_in_render(app::AppState& state, const LetterReceived& letter);

// 17: a running turn read the waiting letter `id`: it leaves the waiting list, the live answer is
// closed, and the letter is drawn. An unknown id changes nothing.
void letter_read_apply(app::AppState& state, std::string_view id);

// "from SENDER[ · says it was typed by its person (unverified)][ · a reply]", the sender made
// terminal-safe.
std::string letter_in_header(bool russian, const LetterReceived& letter);

// A refused `send_message` (its refusal text, or a partial broadcast's summary, as
// `letter_refusal_text` gives them): the failed call with the first line as its reason, then the
// failure line in the error style and every further line dim.
void letter_refusal_render(app::AppState& state, std::string_view id, std::string_view result);

} // namespace quarnel::transcript
