/*
 * Converts the session's schedules to and from the JSON array that a Schedule record stores as its
 * value. Reading goes in two steps: the members of each object are gathered in a
 * ScheduleAccumulator in whatever order they come, then schedule_build judges them together and
 * yields an entry or drops it. A JSON error, by contrast, fails the whole list. Members with
 * unknown keys are carried as raw text in the entry and written back at its end, so rewriting a
 * journal's schedules does not lose them.
 */
#include "agent/journal/records/schedule_record.h"

#include "agent/journal/records/record_json.h"
#include "json/text.h"
#include "platform/error.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// These tables and MARK_WORDS are indexed by the number of their enum, so the order of the words
// must follow the enumerators. The words are also what journals hold, and schedule_build compares
// against the same spellings.
constexpr auto ORIGIN_WORDS = text::pack_texts([] { return std::to_array<std::string_view>({"person", "model"}); });
constexpr auto PLACEMENT_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"here", "apart", "out"});
});
constexpr auto STATUS_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"armed", "paused", "done", "expired"});
});
// A plain array, since schedule_word_to also searches it to turn a word back into its index.
constexpr std::string_view MARK_WORDS[] = {"running", "ok", "failed", "stopped", "said", "skipped", "missed"};

void schedule_text_member(json::JsonWriter& w, std::string_view key, std::string_view text)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, text);
}

void schedule_i64_member(json::JsonWriter& w, std::string_view key, int64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_i64(w, value);
}

void schedule_u64_member(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

// None is shown by leaving the member out, which the reader takes back as none.
void schedule_optional_i64_member(json::JsonWriter& w, std::string_view key, const std::optional<int64_t>& value)
{
    if (value)
        schedule_i64_member(w, key, *value);
}

// The rule has no type member of its own: which of these keys is present tells schedule_build the
// kind. A rule that is none of the first three is written as paced.
void schedule_rule_write(json::JsonWriter& w, const When& rule)
{
    if (const auto* at = std::get_if<ScheduleAt>(&rule)) {
        schedule_i64_member(w, "at", at->at);
    } else if (const auto* every = std::get_if<ScheduleEvery>(&rule)) {
        schedule_i64_member(w, "every", every->every);
        schedule_i64_member(w, "anchor", every->anchor);
    } else if (const auto* cron = std::get_if<ScheduleCron>(&rule)) {
        schedule_text_member(w, "cron", cron->text);
    } else {
        json::jsonw_key(w, "paced");
        json::jsonw_bool(w, true);
    }
}

void schedule_run_write(json::JsonWriter& w, const ScheduleRun& run)
{
    json::jsonw_begin_object(w);
    schedule_i64_member(w, "slot", run.slot);
    schedule_i64_member(w, "fired", run.fired);
    schedule_text_member(w, "mark", schedule_mark_word(run.mark));
    schedule_text_member(w, "line", run.line);
    schedule_u64_member(w, "cents", run.cents);
    schedule_u64_member(w, "tokens", run.tokens);
    json::jsonw_end_object(w);
}

template <class Enum, size_t N>
Enum schedule_word_to(std::string_view word, const std::string_view (&words)[N], Enum fallback)
{
    // The position of the word becomes the enum's value: "failed" is at index 2 of MARK_WORDS, so
    // it gives the mark numbered 2. A word not in the table gives the fallback.
    for (size_t i = 0; i < N; ++i)
        if (words[i] == word)
            return static_cast<Enum>(i);
    return fallback;
}

json::JsonResult<std::vector<ScheduleRun>> history_value_read(json::JsonReader& reader)
{
    std::vector<ScheduleRun> history;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        // A fresh run for each object, so a member that is absent keeps its default and not the
        // value of the run before.
        ScheduleRun run;
        auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_equals(key, "line"))
                run.line = QUARNEL_TRY(json_read_owned_string(reader));
            else if (json::json_key_equals(key, "mark"))
                run.mark = schedule_word_to(QUARNEL_TRY(json_read_owned_string(reader)), MARK_WORDS, ScheduleMark::Running);
            else if (json::json_key_equals(key, "slot"))
                run.slot = QUARNEL_TRY(json::json_read_i64(reader));
            else if (json::json_key_equals(key, "fired"))
                run.fired = QUARNEL_TRY(json::json_read_i64(reader));
            else if (json::json_key_equals(key, "cents"))
                run.cents = QUARNEL_TRY(json_read_u64_floor0(reader));
            else if (json::json_key_equals(key, "tokens"))
                run.tokens = QUARNEL_TRY(json_read_u64_floor0(reader));
            else
                return json::json_skip_value(reader);
            return {};
        });
        // A failed read inside the lambda only ends the walk, so the error has to be passed on
        // here. One malformed run thereby fails the whole list of schedules.
        if (!walked)
            return std::unexpected(walked.error());
        // A run at an instant no schedule can mean comes from a damaged journal: left out.
        if (!schedule_instant_in_range(run.slot) || !schedule_instant_in_range(run.fired))
            continue;
        history.push_back(std::move(run));
    }
    // The cut comes after runs with impossible instants are left out, so they take up no places.
    // The runs at the front are kept and the tail is dropped.
    if (history.size() > SCHEDULE_HISTORY_KEPT)
        history.resize(SCHEDULE_HISTORY_KEPT);
    return history;
}

// What one schedule object held, before it is judged.
struct ScheduleAccumulator {
    // Members that need no judging go straight into the entry. The others wait in the fields below
    // until the whole object has been read.
    ScheduleEntry entry;
    std::string origin, placement, status;
    std::optional<std::string> cron;
    // Optional, because schedule_build picks the rule by which members were present, and an
    // instant of 0 must not look like a missing one.
    std::optional<int64_t> at, every, anchor;
    bool paced = false;
    // Held at full width until schedule_build narrows them to the entry's smaller counters.
    uint64_t runs = 0, fails = 0, silent = 0;
};

json::JsonResult<void> schedule_member_read(ScheduleAccumulator& a, const json::JsonRawStr& key,
                                            json::JsonReader& reader)
{
    // A key given twice keeps its last value. A known key with a value of the wrong type is an
    // error, while an unknown key is appended with its raw value to the entry's kept text. The
    // "every" interval is raised to at least 1, so 0 or a negative number cannot give a schedule
    // that never advances.
    ScheduleEntry& e = a.entry;
    // Compares the raw bytes of the key. A key spelled with an escape matches no name, even if it
    // decodes to one, and goes to the kept members.
    auto is = [&](std::string_view name) { return !key.has_backslash && key.bytes == name; };
    if (is("id"))
        e.id = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("origin"))
        a.origin = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("said"))
        e.said = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("prompt"))
        e.prompt = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("placement"))
        a.placement = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("status"))
        a.status = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("why"))
        e.why = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("cron"))
        a.cron = QUARNEL_TRY(json_read_owned_string(reader));
    else if (is("at"))
        a.at = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("every"))
        a.every = std::max<int64_t>(QUARNEL_TRY(json::json_read_i64(reader)), 1);
    else if (is("anchor"))
        a.anchor = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("paced"))
        a.paced = QUARNEL_TRY(json::json_read_bool(reader));
    else if (is("remind"))
        e.remind = QUARNEL_TRY(json::json_read_bool(reader));
    else if (is("created"))
        e.created = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("expires"))
        e.expires = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("next"))
        e.next = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("last_slot"))
        e.last_slot = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("last_fired"))
        e.last_fired = QUARNEL_TRY(json::json_read_i64(reader));
    else if (is("runs"))
        a.runs = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("fails"))
        a.fails = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("silent"))
        a.silent = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("day"))
        e.day = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("day_cents"))
        e.day_cents = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("cents"))
        e.cents = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("tokens"))
        e.tokens = QUARNEL_TRY(json_read_u64_floor0(reader));
    else if (is("history"))
        e.history = QUARNEL_TRY(history_value_read(reader));
    else
        return json::json_append_raw_value(e.kept, key.bytes, reader);
    return {};
}

// The entry the object describes; none when it cannot serve as a schedule.
// Every instant the object holds is one a schedule can mean (a damaged or edited journal can hold
// any 64-bit number, and the schedule arithmetic relies on the range).
bool schedule_instants_in_range(const ScheduleAccumulator& a)
{
    // A missing instant passes, since none is a valid state for these fields. The interval "every"
    // is held to the same range as the instants.
    const auto fits = [](const std::optional<int64_t>& instant) {
        return !instant || schedule_instant_in_range(*instant);
    };
    const ScheduleEntry& e = a.entry;
    return fits(a.at) && fits(a.every) && fits(a.anchor) && schedule_instant_in_range(e.created) &&
           fits(e.expires) && fits(e.next) && fits(e.last_slot) && fits(e.last_fired);
}

std::optional<ScheduleEntry> schedule_build(ScheduleAccumulator& a)
{
    // Refers into the accumulator, which is used up here: the cron text and finally the entry
    // itself are moved out of it.
    ScheduleEntry& e = a.entry;
    // Checked before anything else, so no rule is built from a number outside the range.
    if (!schedule_instants_in_range(a))
        return std::nullopt;
    // If an object holds members of several rules, the first match in this chain wins: cron,
    // paced, every or anchor, then at. With "every" 300 and "at" 5000 the result repeats every
    // 300. A cron text that does not compile drops the schedule and does not fall through to the
    // other rules.
    if (a.cron) {
        const std::optional<CronSpec> compiled = schedule_cron_compile(*a.cron);
        if (!compiled)
            return std::nullopt;
        e.rule = ScheduleCron{std::move(*a.cron), *compiled};
    } else if (a.paced) {
        e.rule = SchedulePaced{};
    } else if (a.every || a.anchor) {
        // Either member alone is enough: only an anchor gives an interval of 60, and only an
        // interval gives an anchor of 0.
        e.rule = ScheduleEvery{a.every.value_or(60), a.anchor.value_or(0)};
    } else if (a.at) {
        e.rule = ScheduleAt{*a.at};
    } else {
        return std::nullopt;
    }
    // An entry without an id or without a prompt is dropped, whether the member was missing or
    // empty.
    if (e.id.empty() || e.prompt.empty())
        return std::nullopt;
    // Unknown or missing words fall to a default: origin to Person, placement to Here and status
    // to Paused. A schedule with an unreadable status is therefore not taken as armed.
    e.origin = a.origin == "model" ? ScheduleOrigin::Model : ScheduleOrigin::Person;
    e.placement = a.placement == "out"     ? SchedulePlacement::Out
                  : a.placement == "apart" ? SchedulePlacement::Apart
                                           : SchedulePlacement::Here;
    e.status = a.status == "armed"     ? ScheduleStatus::Armed
               : a.status == "done"    ? ScheduleStatus::Done
               : a.status == "expired" ? ScheduleStatus::Expired
                                       : ScheduleStatus::Paused;
    // Needs the status decided above. The same two statuses are the ones for which
    // schedule_write_json writes "why", so a stale reason does not survive for an armed or expired
    // schedule.
    if (e.status != ScheduleStatus::Paused && e.status != ScheduleStatus::Done)
        e.why.clear();
    // Capped before the cast, which would otherwise wrap: 300 fails become 255, not 44.
    e.runs = static_cast<uint32_t>(std::min<uint64_t>(a.runs, UINT32_MAX));
    e.fails = static_cast<uint8_t>(std::min<uint64_t>(a.fails, 255));
    e.silent = static_cast<uint8_t>(std::min<uint64_t>(a.silent, 255));
    return std::move(e);
}

json::JsonResult<std::vector<ScheduleEntry>> schedules_value_read(json::JsonReader& reader)
{
    std::vector<ScheduleEntry> schedules;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        // A new accumulator for each object keeps members of one schedule out of the next.
        ScheduleAccumulator a;
        auto walked = json::json_each_member(
            reader, [&](const json::JsonRawStr& key) { return schedule_member_read(a, key, reader); });
        if (!walked)
            return std::unexpected(walked.error());
        // A schedule that cannot be built is left out without an error, and the ones after it are
        // still read.
        if (auto entry = schedule_build(a))
            schedules.push_back(std::move(*entry));
    }
    return schedules;
}

} // namespace

// The remainder keeps the index inside the table for any enum value; a value past the end wraps
// round to an earlier word. The three functions below do the same, so each divisor must equal the
// size of its table.
std::string_view schedule_origin_word(ScheduleOrigin origin) { return ORIGIN_WORDS[static_cast<size_t>(origin) % 2]; }
std::string_view schedule_placement_word(SchedulePlacement placement)
{
    return PLACEMENT_WORDS[static_cast<size_t>(placement) % 3];
}
std::string_view schedule_status_word(ScheduleStatus status) { return STATUS_WORDS[static_cast<size_t>(status) % 4]; }
std::string_view schedule_mark_word(ScheduleMark mark) { return MARK_WORDS[static_cast<size_t>(mark) % 7]; }

// Writes the members under the keys that schedule_member_read knows; a key changed on one side
// only would be read back as an unknown member. The flag "remind", the optional instants and "why"
// appear only when they hold something, while counters and the history are written even when zero
// or empty.
void schedule_write_json(const ScheduleEntry& s, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    schedule_text_member(w, "id", s.id);
    schedule_text_member(w, "origin", schedule_origin_word(s.origin));
    if (s.remind) {
        json::jsonw_key(w, "remind");
        json::jsonw_bool(w, true);
    }
    schedule_rule_write(w, s.rule);
    schedule_text_member(w, "said", s.said);
    schedule_text_member(w, "prompt", s.prompt);
    schedule_text_member(w, "placement", schedule_placement_word(s.placement));
    schedule_text_member(w, "status", schedule_status_word(s.status));
    if ((s.status == ScheduleStatus::Paused || s.status == ScheduleStatus::Done) && !s.why.empty())
        schedule_text_member(w, "why", s.why);
    schedule_i64_member(w, "created", s.created);
    schedule_optional_i64_member(w, "expires", s.expires);
    schedule_optional_i64_member(w, "next", s.next);
    schedule_optional_i64_member(w, "last_slot", s.last_slot);
    schedule_optional_i64_member(w, "last_fired", s.last_fired);
    schedule_u64_member(w, "runs", s.runs);
    schedule_u64_member(w, "fails", s.fails);
    schedule_u64_member(w, "silent", s.silent);
    schedule_u64_member(w, "day", s.day);
    schedule_u64_member(w, "day_cents", s.day_cents);
    schedule_u64_member(w, "cents", s.cents);
    schedule_u64_member(w, "tokens", s.tokens);
    json::jsonw_key(w, "history");
    json::jsonw_begin_array(w);
    for (const ScheduleRun& run : s.history)
        schedule_run_write(w, run);
    json::jsonw_end_array(w);
    // Members this version does not know go back exactly as they were read.
    if (!s.kept.empty()) {
        // The kept text goes into the buffer directly, past the writer's own functions, so the
        // separating comma is added by hand. It can't follow the opening brace, because "id" and
        // other members are written in every case.
        w.buffer.push_back(',');
        w.buffer.append(s.kept);
    }
    json::jsonw_end_object(w);
}

// An empty list gives an empty array, so a record can state that no schedules are left.
void schedules_write_json(const std::vector<ScheduleEntry>& schedules, json::JsonWriter& w)
{
    json::jsonw_begin_array(w);
    for (const ScheduleEntry& schedule : schedules)
        schedule_write_json(schedule, w);
    json::jsonw_end_array(w);
}

JournalLineResult<std::vector<ScheduleEntry>> schedules_read_json(json::JsonReader& reader)
{
    // Turns a reader error into the text for the journal line; dropped schedules leave no trace in
    // the result.
    return record_value_result(schedules_value_read(reader));
}

SessionRecord schedule_record_make(const std::vector<ScheduleEntry>& schedules)
{
    json::JsonWriter w;
    schedules_write_json(schedules, w);
    return session_record_make(SessionRecordKind::Schedule, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<std::vector<ScheduleEntry>>> schedule_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    // None here means that the record is of another kind or has another body, which differs from a
    // Schedule record that fails to read.
    if (record.kind != SessionRecordKind::Schedule || !state)
        return std::nullopt;
    // A record without a value stands for no schedules; given to the reader, the empty text would
    // be a parse error.
    if (state->value.empty())
        return JournalLineResult<std::vector<ScheduleEntry>>(std::vector<ScheduleEntry>());
    json::JsonReader reader(state->value);
    return schedules_read_json(reader);
}

} // namespace quarnel::agent
