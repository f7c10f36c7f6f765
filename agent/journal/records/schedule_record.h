// agent/journal/records/schedule_record.h: the session's schedules as `schedule` records carry
// them (timed and repeating prompts and reminders with their run state and a short history), the
// writer and the lenient reader that keeps unknown members verbatim; plain values and pure
// functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "agent/planning/schedule_when.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

enum class ScheduleOrigin : uint8_t { Person = 0, Model = 1 };
enum class SchedulePlacement : uint8_t { Here = 0, Apart = 1, Out = 2 };
enum class ScheduleStatus : uint8_t { Armed = 0, Paused = 1, Done = 2, Expired = 3 };
enum class ScheduleMark : uint8_t { Running = 0, Ok = 1, Failed = 2, Stopped = 3, Said = 4, Skipped = 5, Missed = 6 };

std::string_view schedule_origin_word(ScheduleOrigin origin);
std::string_view schedule_placement_word(SchedulePlacement placement);
std::string_view schedule_status_word(ScheduleStatus status);
std::string_view schedule_mark_word(ScheduleMark mark);

// One run of a schedule.
struct ScheduleRun {
    int64_t slot = 0;
    int64_t fired = 0;
    ScheduleMark mark = ScheduleMark::Running;
    std::string line; // a one-line account of the run
    uint64_t cents = 0;
    uint64_t tokens = 0;
    bool operator==(const ScheduleRun&) const = default;
};
inline constexpr size_t SCHEDULE_HISTORY_KEPT = 16;

struct ScheduleEntry {
    std::string id;
    ScheduleOrigin origin = ScheduleOrigin::Person;
    bool remind = false;
    When rule = ScheduleAt{}; // the time rule
    std::string said;
    std::string prompt;
    SchedulePlacement placement = SchedulePlacement::Here;
    ScheduleStatus status = ScheduleStatus::Armed;
    std::string why; // only for paused and done
    int64_t created = 0;
    std::optional<int64_t> expires;
    std::optional<int64_t> next;
    std::optional<int64_t> last_slot;
    std::optional<int64_t> last_fired;
    uint32_t runs = 0;
    uint8_t fails = 0;
    uint8_t silent = 0;
    uint64_t day = 0;
    uint64_t day_cents = 0;
    uint64_t cents = 0;
    uint64_t tokens = 0;
    std::vector<ScheduleRun> history;
    // The members the reader did not know, as `"key":value` pairs joined by commas, verbatim.
    std::string kept;
    bool operator==(const ScheduleEntry&) const = default;
};

// The array of schedule objects, one per entry in order.
void schedules_write_json(const std::vector<ScheduleEntry>& schedules, json::JsonWriter& writer);
void schedule_write_json(const ScheduleEntry& schedule, json::JsonWriter& writer);

// With the reader on the value of `schedules`: the entries that can serve (an id, a prompt and a
// time rule whose cron text compiles), or the line's error text.
JournalLineResult<std::vector<ScheduleEntry>> schedules_read_json(json::JsonReader& reader);

SessionRecord schedule_record_make(const std::vector<ScheduleEntry>& schedules);
// A schedule record's entries (empty without a value); the line's error text when they do not
// read; nothing when the record is no schedule record.
std::optional<JournalLineResult<std::vector<ScheduleEntry>>> schedule_record_read(const SessionRecord& record);

} // namespace quarnel::agent
