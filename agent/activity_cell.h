// agent/activity_cell.h: the agent's activity as a front end watches it: a label and a stack of
// status bytes whose top is the current status. A change of the current status moves the change
// generation and the wake word and wakes the watchers. Any thread, under the cell's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quarnel::agent {

inline constexpr uint8_t ACTIVITY_ANSWERING = 1; // waiting for the person's answer to questions
inline constexpr uint8_t ACTIVITY_IDLE_BIT = 4;  // set on the base status when nothing is pushed

struct ActivityCell {
    std::mutex lock;
    std::condition_variable wake;
    std::string label;
    std::vector<uint8_t> stack; // the top is the current status; empty: the base with the idle bit
    uint8_t base = 0;
    uint64_t generation = 0;
    uint32_t wake_word = 0;
};

void activity_status_push(ActivityCell& cell, uint8_t status);
// Pops the top status; an empty stack stays empty.
void activity_status_pop(ActivityCell& cell);
std::string activity_label_get(ActivityCell& cell);

} // namespace quarnel::agent
