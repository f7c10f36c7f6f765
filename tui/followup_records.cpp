// tui/followup_records.cpp: the offer and pick jobs of the follow-up list.
#include "tui/followup_records.h"

#include <algorithm>
#include <bit>

#include "agent/journal/records/offer_records.h"
#include "agent/planning/suggestion_stars.h"
#include "transcript/followups_record.h"

namespace quarnel::tui {

namespace {

// A pick's form is the follow-up kind of the list it answers.
static_assert(uint8_t(agent::PickForm::ChoseOne) == transcript::FOLLOWUPS_SENT_ONE);
static_assert(uint8_t(agent::PickForm::ChoseSeveral) == transcript::FOLLOWUPS_SENT_SOME);
static_assert(uint8_t(agent::PickForm::Own) == transcript::FOLLOWUPS_OWN_PROMPT);

session::SessionJob pick_job_of(agent::PickForm form, uint8_t n, bool edited)
{
    return session::SessionJob::values(session::SessionJobKind::JournalMark, uint64_t(form) | (uint64_t(n) << 8),
                                       edited ? 1 : 0);
}

// The answer's job for the journal; the list it answers goes into the transcript with what came
// of it (the pick's form is the follow-up kind).
session::SessionJob answer_of(FollowUpRecordTrack& track, agent::PickForm form, uint8_t n, bool edited)
{
    track.finished = FollowUpFinished{track.offered_items, transcript::followups_kind_word(uint8_t(form), n, edited)};
    return pick_job_of(form, n, edited);
}

// The marked choices as the journal's answer: one position, or the set of them.
session::SessionJob chosen_pick(FollowUpRecordTrack& track, const app::FollowUpsState& held, bool edited)
{
    const size_t count = std::min(held.choices.size(), agent::OFFER_PROMPTS_MAX);
    const uint8_t marked = uint8_t(held.marked & ((1u << count) - 1));
    if (std::popcount(unsigned(marked)) == 1)
        return answer_of(track, agent::PickForm::ChoseOne, uint8_t(std::countr_zero(unsigned(marked)) + 1), edited);
    return answer_of(track, agent::PickForm::ChoseSeveral, marked, edited);
}

// The prompts with their stars written before them, as the model wrote them.
std::vector<std::string> starred(const app::FollowUpsState& held)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < held.choices.size(); ++i)
        items.push_back(agent::suggestion_stars_write(held.choices[i], i < held.ratings.size() ? held.ratings[i] : 0));
    return items;
}

} // namespace

std::vector<session::SessionJob> followup_record_jobs(const FollowUpRecordSeen& seen, FollowUpRecordTrack& track)
{
    std::vector<session::SessionJob> jobs;
    const std::optional<app::FollowUpsState>& held = seen.view.held;
    const bool same_list = held && held->choices == track.offered;

    if (track.open && track.in_input) {
        // The chosen text went into the input line: the answer is known once the line is sent
        // (edited when the sent words differ) or leaves the line another way (unedited).
        if (seen.prompted || seen.input.empty()) {
            const bool edited = seen.prompted && *seen.prompted != *track.in_input;
            if (same_list)
                jobs.push_back(chosen_pick(track, *held, edited));
            track.open = false;
            track.in_input.reset();
        }
    } else if (track.open) {
        if (!held) {
            if (seen.view.dismissed)
                jobs.push_back(pick_job_of(agent::PickForm::Dismissed, 0, false));
            else
                track.finished = FollowUpFinished{track.offered_items,
                                                  transcript::followups_kind_word(transcript::FOLLOWUPS_UNANSWERED, 0, false)};
            track.open = false;
        } else if (same_list && held->answered && held->marked != 0) {
            if (!seen.input.empty() && !seen.prompted) {
                track.in_input = seen.input;
            } else {
                jobs.push_back(chosen_pick(track, *held, false));
                track.open = false;
            }
        } else if (same_list && seen.prompted) {
            jobs.push_back(answer_of(track, agent::PickForm::Own, 0, false));
            track.open = false;
        }
    }

    // A list not offered before is journaled as the new offer; an earlier one left unanswered
    // stays so.
    if (held && !same_list && held->choices.size() >= agent::OFFER_PROMPTS_MIN &&
        held->choices.size() <= agent::OFFER_PROMPTS_MAX) {
        jobs.push_back({session::SessionJobKind::JournalList, session::TextListJob{held->choices}});
        track.offered = held->choices;
        track.offered_items = starred(*held);
        track.open = true;
        track.in_input.reset();
    }
    return jobs;
}

} // namespace quarnel::tui
