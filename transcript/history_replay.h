// transcript/history_replay.h: a stretch of conversation history (a resumed or rewound session)
// shown in the transcript and the output log as the live stream would have shown it: answers,
// thinking and tool calls with their results; and the frames the program itself put into the
// person's messages (council and advisor answers, letters from other sessions, side
// conversations, todo blocks, harness notes) shown as what they are, never as the person's own
// words. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "session/fwd.h"

namespace quarnel::transcript {

// Shows the history's messages in order, then its peer frames.
void history_replay(app::AppState& state, const session::SessionHistory& history);

// A person-side text recognised as a frame of the program's own, and what it shows.
enum class ReplayFrame : uint8_t { Council, Advisor, Todo, Letter, SideConversation, Notice, Person };
struct ReplayText {
    ReplayFrame frame = ReplayFrame::Person;
    std::string label; // "council", "advisor MODEL", the letter's sender
    std::string body;  // the text to show (a letter without its trust note)
    bool typed_by_person = false;           // a letter whose sender says its person typed it
    std::optional<std::string> reply_to;    // a letter that answers another
};

// Recognises one text part of a person-side message by the fixed wording of each frame.
ReplayText replay_text_classify(std::string_view text);

} // namespace quarnel::transcript
