// app/followups_state.h: the follow-up prompts the model proposed after an answer, as the frame
// shows them above the input: the choices with their stars, which are marked, and whether the
// input is in use or a new list is on its way. UI thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

struct FollowUpsState {
    std::vector<std::string> choices; // 3 to 8, each without its star marker
    std::vector<uint8_t> ratings;     // stars 1-3 per choice; a missing one counts 0
    bool input_in_use = false;        // the input holds text or attachments
    uint8_t may_show = 0;
    uint8_t mode = 0;
    uint8_t rating_width = 0;
    uint8_t marked = 0; // bit i: choice i
    bool as_goal = false;  // the marked choices go as the goal, not as a message
    bool answered = false; // the marked choices were sent or put into the input line
    std::optional<size_t> first_chosen; // the lowest marked choice when they were
    bool over_work = false; // the list stays live while background work is pending
    std::vector<std::string> visible; // the choices made visible where not terminal-safe
    bool requested = false;           // asked for with /follow-ups; a merge keeps it
};

// A follow-up request for the session worker, posted by the run loop: the person's /follow-ups
// (`count` given or not, the prompts shown now) or the automatic one under an answer (its token
// and cancel flag).
struct FollowUpsPost {
    enum class Kind : uint8_t { Requested, Auto };
    Kind kind = Kind::Auto;
    std::optional<uint8_t> count;
    std::vector<std::string> shown;
    std::shared_ptr<std::atomic<bool>> cancel;
    uint64_t token = 0;
};

struct FollowUpsView {
    std::optional<FollowUpsState> held;
    // Every list offered on a card, as the model wrote it (newest last, the oldest dropped).
    std::vector<std::vector<std::string>> offered;
    // The answer's own follow-ups block, kept from the turn's end until it is over in the UI;
    // `wanted`: the turn ended with an answer, so follow-ups may come under it.
    std::optional<std::vector<std::string>> pending_block;
    bool wanted = false;
    // The automatic request under an answer: its token (raised on every arm and drop) and its
    // cancel flag while it is held.
    uint64_t auto_token = 0;
    std::shared_ptr<std::atomic<bool>> auto_cancel;
    uint64_t cards = 0; // counts every new card
    // Requests waiting for the run loop to hand them to the worker.
    std::vector<FollowUpsPost> posts;
    bool refreshing = false;
    // The running refresh's stop handle; the generation rises on every request and cancel, so
    // that a late reply is told from the one awaited.
    std::shared_ptr<std::atomic<bool>> refresh_cancel;
    uint64_t generation = 0;
    bool dismissed = false; // the person put a list away in this session
    uint64_t block_lines = 0; // drawn this frame; the frame resets it
};

} // namespace quarnel::app
