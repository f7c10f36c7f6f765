// session/task/crew.h: the session's shared record of its subagent tasks: which ones the person
// stopped, the letters waiting for them, the ones working in the background, their display
// numbers, the models they were started on and the notes their answers leave for the model.
// Bookkeeping under locks, taken in the order of the fields; any thread.
#pragma once

#include "agent/side_inbox.h"
#include "agent/run/task_call.h"
#include "agent/tasks/task_event.h"
#include "state/settings/settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::session {

inline constexpr std::string_view TEXT_TASK_STOPPED = agent::TEXT_TASK_STOPPED;
inline constexpr std::string_view TEXT_KEEPS_WORKING =
    " keeps working in the background; its answer will come as a note from quarnel — do not wait for it and do not "
    "start it again";

struct CrewNote {
    std::string id;
    std::string label;
    std::string note;
};

// What the crew's listener is told: one event of a task, or a task's end.
struct CrewNotice {
    std::string id;
    std::optional<agent::TaskEvent> event; // none: the end
    std::string text;
    bool failed = false;
};

inline constexpr uint32_t CREW_LANES_DEFAULT = 4;
inline constexpr uint32_t CREW_LANES_MAX = 8;
inline constexpr uint32_t CREW_MINUTES_MAX = 120;
inline constexpr size_t CREW_MODELS_KEPT = 64;

struct Crew {
    std::mutex finish_lock;
    std::vector<CrewNote> pending_notes;
    std::atomic<size_t> pending_count{0};

    std::mutex running_lock;
    std::vector<std::pair<std::string, std::string>> running_tasks; // id, label

    std::mutex stopped_lock;
    std::vector<std::string> stopped_ids;

    std::mutex letters_lock;
    std::vector<std::pair<std::string, std::string>> queued_messages; // id, text
    std::atomic<size_t> queued_count{0};

    std::mutex numbers_lock;
    std::vector<std::pair<std::string, uint64_t>> display_numbers;

    // The model text each task's child is started on (empty when it names none), until the
    // front end takes it for its subagent lines.
    std::mutex models_lock;
    std::vector<std::pair<std::string, std::string>> models;

    std::mutex discard_lock;
    std::vector<std::string> discarded_ids;

    std::mutex listener_lock;
    std::function<void(const CrewNotice&)> listener;

    // Read by every wave (lanes) and every look of the watchdog (time limit): a change while
    // subagents run takes the next wave and the running ones.
    std::atomic<uint32_t> lanes{CREW_LANES_DEFAULT};
    std::atomic<uint64_t> time_limit_secs{uint64_t(state::TASK_MINUTES_DEFAULT) * 60};
    // The settings' `ultra_task_effort` for the next subagent whose type names no level: 0 unset,
    // else the level plus 1.
    std::atomic<uint8_t> subagent_effort{0};
    // Lanes in use by every batch and background runner of the session.
    std::shared_ptr<std::atomic<uint32_t>> running_lanes = std::make_shared<std::atomic<uint32_t>>(0);
    std::atomic<uint32_t> crew_threads{0};
    std::atomic<bool> background_requested{false}; // the person let the running subagents go
    std::atomic<bool> stop_background{false};
    std::atomic<bool> closed{false};
};

// Lanes absent: 4; 0 counts as 1, more than 8 as 8. Minutes absent: the settings' default
// (60 min); 0 counts as one minute, more than 120 as 120.
std::shared_ptr<Crew> crew_new(std::optional<uint32_t> lanes, std::optional<uint32_t> minutes);
// The same reading of `task_lanes` and `task_minutes` put into a crew that may be running.
void crew_limits_set(Crew& crew, std::optional<uint32_t> lanes, std::optional<uint32_t> minutes);
void crew_subagent_effort_set(Crew& crew, std::optional<ai::EffortLevel> level);
std::optional<ai::EffortLevel> crew_subagent_effort(const Crew& crew);

std::string crew_task_label(Crew& crew, std::string_view id, std::string_view description);
std::string crew_register_background(Crew& crew, std::string_view id, std::string_view description);
void crew_set_number(Crew& crew, std::string_view id, uint64_t number);
void crew_set_model(Crew& crew, std::string_view id, std::string model);
// The model text kept for `id`, taken; none when none is kept.
std::optional<std::string> crew_take_model(Crew& crew, std::string_view id);
void crew_mark_stopped(Crew& crew, std::string_view id);
bool crew_is_stopped(Crew& crew, std::string_view id);
void crew_queue_message(Crew& crew, std::string_view id, std::string text);
std::vector<std::string> crew_take_messages(Crew& crew, std::string_view id);
std::vector<std::string> crew_running_ids(Crew& crew);
void crew_forget_ids(Crew& crew, const std::function<bool(std::string_view)>& forget);
void crew_stop_all(Crew& crew);
// A new or resumed conversation starts with an empty crew record: the answers waiting for the
// model and what is kept of tasks that no longer run are dropped. A task still running keeps its
// record and tells its end as usual.
void crew_clear(Crew& crew);
void crew_task_finished(Crew& crew, std::string_view id, bool failed, std::string_view text);
void crew_emit(Crew& crew, const CrewNotice& notice);
// The notes waiting for the model, taken.
std::vector<CrewNote> crew_take_notes(Crew& crew);
// The session's turn drains the notes through its inbox: each taken note becomes an item whose
// text the model reads as it is.
std::function<std::vector<agent::SideItem>()> crew_notes_source(std::shared_ptr<Crew> crew);

// At the end of the run that owns the crew: marks it closed, then waits, at most `limit` and
// looking every 10 ms, until no subagent of it runs. Answers whether none runs.
inline constexpr std::chrono::milliseconds CREW_WIND_DOWN_LIMIT{2000};
bool crew_wind_down(Crew& crew, std::chrono::milliseconds limit);

// Takes a lane: raises the counter only while it is below `lanes`.
bool crew_lane_take(std::atomic<uint32_t>& running, uint32_t lanes);
void crew_lanes_give_back(std::atomic<uint32_t>& running, uint32_t count);

} // namespace quarnel::session
