// app/followups_state.h: the follow-up prompts the model proposed after an answer, as the frame
// shows them above the input: the choices with their stars, which are marked, and whether the
// input is in use or a new list is on its way. UI thread.
#pragma once

#include <cstdint>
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
};

struct FollowUpsView {
    std::optional<FollowUpsState> held;
    bool refreshing = false;
    uint64_t block_lines = 0; // drawn this frame; the frame resets it
};

} // namespace quarnel::app
