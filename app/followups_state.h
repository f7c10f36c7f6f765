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
    std::vector<std::string> choices; // 3 to 8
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
};

struct FollowUpsView {
    std::optional<FollowUpsState> held;
    bool refreshing = false;
    // The running refresh's stop handle; the generation rises on every request and cancel, so
    // that a late reply is told from the one awaited.
    std::shared_ptr<std::atomic<bool>> refresh_cancel;
    uint64_t generation = 0;
    bool dismissed = false; // the person put a list away in this session
    uint64_t block_lines = 0; // drawn this frame; the frame resets it
};

} // namespace quarnel::app
