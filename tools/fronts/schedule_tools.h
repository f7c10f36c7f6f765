// tools/fronts/schedule_tools.h: the schedule tools (`remind`, `cron_create`, `cron_list`,
// `cron_delete`): argument reading, the order of the list operations, the list lines and the
// result texts. The list, the parsing of when-expressions and the checks of a new schedule are the
// planning aids' (`ScheduleService`); until they are built those steps answer "not available yet".
// Any tool thread; the list has one lock, held only around each list operation.
#pragma once

#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

enum class ScheduleKind : uint8_t { Once, Every, Cron, Loop };
enum class ScheduleState : uint8_t { Armed, Paused, Done, Expired };

struct ScheduleRun {
    uint8_t outcome = 0; // 0-6
    std::string output;
};

struct Schedule {
    std::string id;
    std::string when_text;
    ScheduleKind kind = ScheduleKind::Once;
    bool reminder = false;
    ScheduleState state = ScheduleState::Armed;
    std::optional<int64_t> next_at; // seconds since 1970
    std::vector<ScheduleRun> runs;
    std::string prompt;
    // What a pause said about itself ("stopped by /loop stop", "paused by you"); empty otherwise.
    std::string pause_reason;
    // A loop the person started: its first run goes at once rather than after one interval.
    bool first_run_now = false;
};

struct ScheduleList {
    std::mutex lock;
    std::vector<Schedule> schedules;
    uint64_t change_counter = 0;
};

// The timing a when-expression gives a new schedule, and how much text followed the time.
struct ScheduleTiming {
    Schedule schedule; // id, when text, kind, next time; the prompt is set by the tool
    size_t trailing = 0;
    std::string trailing_text;
};

// How a when-expression is read: a loop reads a leading duration (or several summed) as its
// interval.
enum class WhenReading : uint8_t { Plain, Loop };

// The session's schedules and the planning aids' operations on them.
class ScheduleService {
public:
    virtual ~ScheduleService() = default;
    ScheduleList list;
    bool autonomy_observe = false;
    // The session's listener, called after every add or removal (under `hook_lock`).
    std::mutex hook_lock;
    std::function<void()> changed_hook;

    virtual Result<ScheduleTiming> parse_when(std::string_view when, int64_t now, WhenReading reading);
    // Checks the schedule against the list (locked by the caller) and adds it: its id.
    virtual Result<std::string> validate_and_add(ScheduleList& list, Schedule schedule, int64_t now);
    // The time for the model: weekday, date and time in the session's zone.
    virtual std::string format_when(int64_t at, int64_t now);
    // ", next {time} (in {duration})".
    virtual std::string next_text(int64_t at, int64_t now);
};

// The tool of that name with its arguments; `now` in seconds since 1970.
ToolOutcome schedule_tool_run(ScheduleService& service, std::string_view name, const json::ToolArgs& args,
                              int64_t now);

std::string schedule_create_run(ScheduleService& service, std::string_view when, std::string_view prompt,
                                int64_t now, bool& is_error);
std::string schedule_list_run(ScheduleService& service, int64_t now);
std::string schedule_delete_run(ScheduleService& service, std::string_view id, bool& is_error);
// Removes every schedule with exactly this id; raises the change counter when one went.
bool schedule_list_remove(ScheduleList& list, std::string_view id);
void schedules_changed_notify(ScheduleService& service);
// "there is no schedule {id}: /schedule lists them", in the person's language unless the thread is
// English-only; the `_english` form always for the model.
std::string no_schedule_text(std::string_view id);
std::string no_schedule_text_english(std::string_view id);

} // namespace quarnel::tools
