// tui/followup_records.h: the follow-up list as the session's journal keeps it: the prompts
// offered once the list is shown, and the person's answer to them (one chosen, several, a prompt
// of their own, or the list put away), each handed over once as a worker job. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/followups_state.h"
#include "session/worker/session_job.h"

namespace quarnel::tui {

// An answered or unanswered list as it goes into the transcript: its prompts with their stars
// and the follow-up kind word (what came of it).
struct FollowUpFinished {
    std::vector<std::string> items;
    uint32_t kind_word = 0;
};

// What the journal was told of the follow-up lists so far.
struct FollowUpRecordTrack {
    std::vector<std::string> offered; // the latest list journaled as an offer
    std::vector<std::string> offered_items; // the same with their star markers
    bool open = false;                // that offer waits for the person's answer
    // The chosen prompts were put into the input line as this text; the answer waits for the
    // line to be sent (edited or not) or taken away.
    std::optional<std::string> in_input;
    // The open offer was just answered or went away unanswered: the caller writes it into the
    // transcript and takes it (a list put away was written by its key).
    std::optional<FollowUpFinished> finished;
};

// What happened in the UI since the last look: the list, the input line, and the message the
// person sent to start a turn (none when no turn began).
struct FollowUpRecordSeen {
    const app::FollowUpsView& view;
    const std::string& input;
    const std::optional<std::string>& prompted;
};

// The journal jobs the changes call for, in order: an offer (a list of 3 to 8 prompts not offered
// before) and the answer to the open offer, whose payload packs the form in its low byte, the
// chosen position (1 to 8) or the set of chosen positions (bit k: position k+1) in the next, and
// whether the sent text was edited from the chosen one.
std::vector<session::SessionJob> followup_record_jobs(const FollowUpRecordSeen& seen, FollowUpRecordTrack& track);

} // namespace quarnel::tui
