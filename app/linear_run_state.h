// app/linear_run_state.h: what the UI keeps for the session's Linear work: the autopilot's run (its
// queue, what it waits for, the issue's description as it began) and the attached issue. In
// memory only; UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/linear/autopilot_queue.h"

namespace quarnel::app {

enum class AutopilotAwait : uint8_t { None, Begin, Goal, Outcome };

// The person's consent to Linear auto for the attached issue (or its queued start).
struct LinearAutoConsent {
    std::string session, issue; // the consent name "tui-N", the identifier as parsed
    uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel; // raised to withdraw what is queued
};

struct LinearRunState {
    std::optional<tools::linear::Autopilot> autopilot;
    AutopilotAwait awaiting = AutopilotAwait::None;
    std::optional<std::string> expected_description;
    // The run's requests made where nothing sends them (the issue's goal cleared or replaced by a
    // command): sent to the session's Linear thread before the next goal turn is weighed.
    std::vector<std::string> outgoing;
    std::optional<std::string> attached_issue; // the identifier the session's /linear requests default to
    // Linear auto: the session's consent name, the consent and its queued start, the goal's text
    // when it was given, whether the completion went out.
    std::optional<std::string> consent_name;
    std::optional<LinearAutoConsent> consent, pending_start;
    // The consent the goal's completion was queued under: its result is still awaited when the
    // goal's end has released that consent.
    std::optional<LinearAutoConsent> pending_completion;
    std::optional<std::string> consent_goal;
    bool completion_sent = false;
    // The consent's generation when the current turn began under one (none: it began without);
    // the completion goes out only for a turn begun under the consent still standing.
    std::optional<uint64_t> started_generation;
    // The side panel's Linear line, made again whenever the run or the attached issue changes.
    std::string panel_label;
};

} // namespace quarnel::app
