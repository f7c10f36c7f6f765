/*
 * Keeps a session's schedules: adds, finds, pauses and removes them, settles what a finished run
 * means for its schedule, and brings a set back when a session is resumed. schedule_validate
 * checks a request and appends the entry; after a run, schedule_after_run picks the outcome and
 * hands failures to failed_run and self-paced loops to paced_wake, which set the next time or end
 * the schedule. schedule_resume_notes installs the restored records and raises a flag that
 * schedules_resume_report uses up once. Functions that take the whole set and alter its entries
 * raise change_counter; schedule_after_run gets a single entry and leaves the counter alone.
 */
#include "agent/planning/schedule_set.h"

#include "agent/planning/schedule_cron.h"
#include "ai/secrets.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/white_space.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

namespace {

// Stored in `why` on resume and compared there by schedules_resume_report to tell the two kinds of
// pause apart, so it has to be stored untranslated and unchanged.
constexpr std::string_view TIME_PASSED_CLOSED = "its time passed while the session was closed";

Error invalid(std::string text) { return Error::invalid(std::move(text)); }

// `rest` goes in as it is, so callers translate it first.
std::string id_paused(std::string_view id, std::string_view rest)
{
    return state::translate_filled("{} paused: {}", {id, rest});
}

// The delay a WAKE value asks for, in seconds; none when it is no duration.
std::optional<int64_t> wake_delay(std::string_view value)
{
    // Reuses the parser for schedule times: with the current time given as 0, the instant it
    // returns is itself the delay, so "20m" becomes "in 20m" and yields 1200. Leftover text, or a
    // result that is not a single instant, means the value is no duration.
    const std::string expression = "in " + std::string(value);
    const state::Zone utc;
    Result<ParsedWhen> parsed = schedule_parse_when(expression, 0, utc, false);
    if (!parsed || !parsed->rest.empty())
        return std::nullopt;
    const auto* at = std::get_if<ScheduleAt>(&parsed->when);
    if (!at)
        return std::nullopt;
    return at->at;
}

// Lets a decorated line still be recognised: "**WAKE: 20m**" becomes "WAKE: 20m". White space is
// trimmed again at the end because removing the marks can expose more of it.
std::string_view strip_marks(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    const auto mark = [](char c) { return c == '*' || c == '_' || c == '`'; };
    while (!text.empty() && mark(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && mark(text.back()))
        text.remove_suffix(1);
    return text::trim_unicode_white_space(text);
}

// `value` has no leading "in "; `reason` is empty when the line has no dash or nothing after it.
struct WakeLine {
    std::string value;
    std::string reason;
};

// The last non-blank line of the answer read as "WAKE: value — reason"; none when it is not one.
std::optional<WakeLine> wake_line(std::string_view answer)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(answer);
    std::string_view last;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!text::trim_unicode_white_space(*it).empty()) {
            last = *it;
            break;
        }
    std::string_view line = strip_marks(last);
    // Also covers an answer with no text at all, where `last` stayed empty. Only these two
    // spellings of the word are accepted.
    if (line.size() < 5 || !(line.starts_with("WAKE:") || line.starts_with("Wake:")))
        return std::nullopt;
    std::string_view rest = text::trim_unicode_white_space(line.substr(5));
    size_t cut = std::string_view::npos;
    size_t cut_length = 0;
    // The earlier of the two dashes wins, so a later one stays part of the reason.
    for (std::string_view dash : {std::string_view("–"), std::string_view("—")})
        if (const size_t at = rest.find(dash); at != std::string_view::npos && at < cut) {
            cut = at;
            cut_length = dash.size();
        }
    // A plain hyphen separates only with spaces around it, and only when there is no long dash, so
    // a hyphen inside a value does not cut it.
    if (cut == std::string_view::npos)
        if (const size_t at = rest.find(" - "); at != std::string_view::npos) {
            cut = at;
            cut_length = 3;
        }
    WakeLine wake;
    std::string_view value = rest.substr(0, cut);
    if (cut != std::string_view::npos)
        wake.reason = std::string(text::trim_unicode_white_space(rest.substr(cut + cut_length)));
    value = text::trim_unicode_white_space(value);
    // wake_delay puts its own "in " in front, so one the model wrote has to go: "WAKE: in 20m —
    // tests still run" gives the value "20m" and the reason "tests still run".
    while (value.starts_with("in "))
        value = text::trim_unicode_white_space(value.substr(3));
    wake.value = std::string(value);
    return wake;
}

// Decides how a self-paced loop goes on after a successful run: stop, wake after the delay asked
// for, or count a missing WAKE line. Returns a notice for the person, or none when the delay was
// taken as asked.
std::optional<std::string> paced_wake(ScheduleEntry& record, const RunOutcome& outcome, const ScheduleLimits& limits,
                                      int64_t now)
{
    const std::optional<WakeLine> wake = wake_line(outcome.answer);
    if (wake && wake->value.size() == 4 &&
        (text::ascii_equal_nocase(wake->value, "stop") || text::ascii_equal_nocase(wake->value, "done"))) {
        record.status = ScheduleStatus::Done;
        record.why = wake->reason.empty() ? "the model said stop" : "the model said stop — " + wake->reason;
        record.next.reset();
        return wake->reason.empty() ? state::translate_filled("{} done: the model said stop", {record.id})
                                    : state::translate_filled("{} done: the model said stop — {}",
                                                              {record.id, wake->reason});
    }
    // A WAKE line whose value is neither a stop word nor a duration yields no delay and is treated
    // below like a missing line.
    if (const std::optional<int64_t> delay = wake ? wake_delay(wake->value) : std::nullopt) {
        record.silent = 0;
        // The configured minimum is itself held to an hour, because std::clamp needs its lower
        // bound not to exceed the upper one. A request for 2h (7200) becomes 3600 and the person
        // is told.
        const int64_t floor = std::min<int64_t>(limits.loop_min_wake, 3600);
        const int64_t chosen = std::clamp<int64_t>(*delay, floor, 3600);
        record.next = now + chosen;
        if (chosen == *delay)
            return std::nullopt;
        return state::translate_filled("{} asked for {}: loops wake between {} and {}, so {}",
                                       {record.id, schedule_duration_text(*delay), schedule_duration_text(floor),
                                        schedule_duration_text(3600), schedule_duration_text(chosen)});
    }
    // The first answer without a usable delay sets `silent` and earns one more run; the next one
    // lands here. A readable delay sets the count back to 0.
    if (record.silent >= 1) {
        record.status = ScheduleStatus::Paused;
        record.why = "two runs in a row ended without a WAKE line";
        record.next.reset();
        return state::translate_filled("{} paused: no WAKE line twice", {record.id});
    }
    record.silent = 1;
    record.next = now + 1200;
    return state::translate_filled("{}: no WAKE line — one more run in 20m, then it pauses", {record.id});
}

// Sets the retry after a failed run, or pauses the schedule on the third failure in a row. Returns
// a notice only when it pauses.
std::optional<std::string> failed_run(ScheduleEntry& record, const RunOutcome& outcome, int64_t now)
{
    const uint8_t before = record.fails;
    // Stops at 255 so that the 8-bit count cannot wrap to 0 and make an old series of failures
    // look new.
    if (record.fails < 255)
        ++record.fails;
    // `before` excludes this failure, so 2 means this is the third. Past this point `fails` is 1
    // or 2, which bounds the shift below.
    if (before >= 2) {
        std::string text = outcome.error ? first_line_clipped(*outcome.error, 120) : std::string();
        if (text.empty())
            text = "the run failed";
        record.status = ScheduleStatus::Paused;
        record.why = "three runs in a row failed: " + text;
        return state::translate_filled("{} paused: three runs in a row failed: {}", {record.id, text});
    }
    // `h` is the schedule's spacing and `g` the earliest time a retry may have. With neither an
    // interval nor a next time, they are 20 minutes and now.
    int64_t h = 1200;
    int64_t g = now;
    if (const auto* every = std::get_if<ScheduleEvery>(&record.rule)) {
        h = std::max<int64_t>(every->every, 1);
        g = record.next.value_or(now);
    } else if (record.next) {
        // A cron or other rule has no fixed interval, so the time left until its next firing
        // stands in for it, with a minute as the least.
        h = std::max<int64_t>(*record.next - now, 60);
        g = *record.next;
    }
    // Held to the instants a schedule can mean before it is scaled, and the retry with it: an
    // interval of any size neither overflows nor makes a retry that a journal would not give back.
    h = std::min(h, SCHEDULE_INSTANT_LIMIT);
    if (!outcome.limit_reset) {
        // The delay doubles per failure up to an hour, but is never held below the schedule's own
        // spacing. Every 10m waits 1200 then 2400 seconds; every 20m waits 2400 then 3600; every
        // 2h waits 7200 both times.
        const int64_t cap = std::max(std::min<int64_t>(4 * h, 3600), h);
        const int64_t delay = std::min<int64_t>(cap, h << record.fails);
        // The retry never comes before a next time that was already set, so backing off cannot
        // make a schedule run sooner.
        record.next = std::max(g, std::min(now + delay, SCHEDULE_INSTANT_LIMIT));
        return std::nullopt;
    }
    // Waits for the reset when it is at most two spacings away. With every 30m, a reset in 50
    // minutes (3000 <= 3600) is waited for, while one in two hours pauses the schedule.
    if (2 * h >= *outcome.limit_reset - now) {
        record.next = std::max(g, *outcome.limit_reset);
        return std::nullopt;
    }
    record.status = ScheduleStatus::Paused;
    record.why = "the provider's limit resets later than two runs away";
    return id_paused(record.id, state::translate_ui_text("the provider's limit resets later than two runs away"));
}

} // namespace

// The pointer leads into the set's vector, so adding or removing a schedule makes it invalid.
ScheduleEntry* schedule_find(ScheduleSet& set, std::string_view id)
{
    for (ScheduleEntry& record : set.schedules)
        if (record.id == id)
            return &record;
    return nullptr;
}

// The counter moves only when something was removed, so an unknown id leaves the set as it was.
bool schedule_remove(ScheduleSet& set, std::string_view id)
{
    if (std::erase_if(set.schedules, [&](const ScheduleEntry& s) { return s.id == id; }) == 0)
        return false;
    ++set.change_counter;
    return true;
}

std::string schedule_no_such_message(std::string_view id)
{
    return state::translate_filled("there is no schedule {}: /schedule lists them", {id});
}

// Does more than check: on success the schedule is added to the set and its new id is returned.
// Every refusal comes before the first change, so a failed call leaves the set untouched.
Result<std::string> schedule_validate(ScheduleSet& set, const NewSchedule& request, int64_t now, const state::Zone& zone)
{
    if (set.schedules.size() >= SCHEDULES_MAX)
        return std::unexpected(invalid(state::translate_filled("a session keeps {} schedules at most: remove one first",
                                                               {std::to_string(SCHEDULES_MAX)})));
    const std::string_view prompt = text::trim_unicode_white_space(request.prompt);
    if (prompt.empty())
        return std::unexpected(
            invalid(state::ui_text(request.remind ? "say what to remind of" : "say what to run")));
    if (prompt.size() > SCHEDULE_PROMPT_MAX)
        return std::unexpected(invalid(
            state::translate_filled("a scheduled prompt is {} bytes at most", {std::to_string(SCHEDULE_PROMPT_MAX)})));
    if (ai::text_has_secret_material(prompt))
        return std::unexpected(invalid(state::ui_text(
            "not scheduled: it contains what looks like a credential; a schedule keeps its prompt in the session's "
            "journal")));
    // A journal gives back only the instants a date can show (SCHEDULE_INSTANT_LIMIT), so a time
    // past them is held at the last one, the date it is shown at already, and its schedule comes
    // back when the session is resumed.
    When when = request.when;
    if (auto* at = std::get_if<ScheduleAt>(&when))
        at->at = std::min(at->at, SCHEDULE_INSTANT_LIMIT);
    // At least one day even when the limit is 0, and widened to 64 bits before the multiplication.
    const int64_t lifetime = int64_t{std::max<uint32_t>(set.limits.days, 1)} * SCHEDULE_DAY;
    std::optional<int64_t> next;
    std::optional<int64_t> expires;
    const Error passed = invalid(state::ui_text("that time has passed"));
    if (const auto* at = std::get_if<ScheduleAt>(&when)) {
        // A time equal to now is refused as well. One-time schedules get no expiry, as they have a
        // single instant.
        if (at->at <= now)
            return std::unexpected(passed);
        next = at->at;
    } else if (const auto* every = std::get_if<ScheduleEvery>(&when)) {
        if (every->every < int64_t{set.limits.min_interval})
            return std::unexpected(invalid(state::translate_filled(
                "the shortest interval is {}", {schedule_duration_text(set.limits.min_interval)})));
        // A step past those instants is refused as one past 64 bits is: the journal would drop it.
        const std::optional<int64_t> slot = schedule_slot_after(when, now, zone);
        if (!slot || !schedule_instant_in_range(*slot) || every->every > SCHEDULE_INSTANT_LIMIT)
            return std::unexpected(passed);
        // `first_now` moves only the first run; the slot is still worked out above, so an interval
        // without a usable next slot is refused either way.
        next = request.first_now ? now : *slot;
        expires = now + lifetime;
    } else if (std::holds_alternative<ScheduleCron>(when)) {
        next = schedule_slot_after(when, now, zone);
        if (!next)
            return std::unexpected(passed);
        expires = now + lifetime;
    } else {
        // What remains is the self-paced loop: it starts at once and lives for one day whatever
        // the lifetime limit says, since its later wakes come from the model's answers.
        next = now;
        expires = now + SCHEDULE_DAY;
    }
    // Ids go on from the largest a resume brought back and never repeat, so the last one ends them.
    if (set.last_id == std::numeric_limits<uint32_t>::max())
        return std::unexpected(invalid(
            state::ui_text("this session has used every schedule id: start a new session for more schedules")));
    ++set.last_id;
    ScheduleEntry record;
    record.id = "s-" + std::to_string(set.last_id);
    record.origin = request.by_model ? ScheduleOrigin::Model : ScheduleOrigin::Person;
    record.remind = request.remind;
    record.rule = std::move(when);
    record.said = request.said;
    record.prompt = std::string(prompt);
    record.created = now;
    record.next = next;
    record.expires = expires;
    set.schedules.push_back(std::move(record));
    ++set.change_counter;
    return set.schedules.back().id;
}

Result<void> schedule_pause(ScheduleSet& set, std::string_view id, std::string_view why)
{
    ScheduleEntry* record = schedule_find(set, id);
    if (!record)
        return std::unexpected(invalid(schedule_no_such_message(id)));
    // Only an armed schedule can be paused, so the reason recorded by an earlier pause or ending
    // is not overwritten.
    if (record->status != ScheduleStatus::Armed)
        return std::unexpected(
            invalid(state::translate_filled("{} is {} already", {id, schedule_status_name(record->status)})));
    record->status = ScheduleStatus::Paused;
    record->why = std::string(why);
    ++set.change_counter;
    return {};
}

// Drops the oldest runs first, making room before the push so that the history does not exceed its
// limit. The newest run is at the back, which schedule_resume_notes relies on.
void schedule_history_push(ScheduleEntry& record, int64_t slot, int64_t fired, ScheduleMark mark, std::string line)
{
    while (record.history.size() >= SCHEDULE_HISTORY_KEPT)
        record.history.erase(record.history.begin());
    record.history.push_back(ScheduleRun{slot, fired, mark, std::move(line), 0, 0});
}

// Records that the run for `slot` did not take place. An entry already marked running for that
// slot is rewritten, so one slot does not show twice; without one, a new entry is added. An id no
// longer in the set is ignored.
void schedule_mark_skipped(ScheduleSet& set, std::string_view id, int64_t slot, int64_t fired, std::string note)
{
    ScheduleEntry* record = schedule_find(set, id);
    if (!record)
        return;
    for (auto it = record->history.rbegin(); it != record->history.rend(); ++it)
        if (it->slot == slot && it->mark == ScheduleMark::Running) {
            it->mark = ScheduleMark::Skipped;
            it->line = std::move(note);
            ++set.change_counter;
            return;
        }
    schedule_history_push(*record, slot, fired, ScheduleMark::Skipped, std::move(note));
    ++set.change_counter;
}

// Replaces the set's schedules with the restored ones and settles whatever the end of the session
// left open. Ids and the resumed flag are taken from `records` alone, not merged with what the set
// held.
void schedule_resume_notes(ScheduleSet& set, std::vector<ScheduleEntry> records, int64_t now)
{
    uint32_t last_id = 0;
    for (ScheduleEntry& record : records) {
        if (record.status == ScheduleStatus::Armed) {
            // Repeating and self-paced schedules do not start again by themselves. A one-time run
            // stays armed only while its time is ahead; a one-time reminder stays armed even when
            // its time has passed.
            if (!std::holds_alternative<ScheduleAt>(record.rule)) {
                record.status = ScheduleStatus::Paused;
                record.why = "the session was resumed";
            } else if (!record.remind && !(record.next && *record.next > now)) {
                record.status = ScheduleStatus::Paused;
                record.why = std::string(TIME_PASSED_CLOSED);
            }
        }
        // A run still marked running cannot have survived the session. Only the last entry is
        // looked at.
        if (!record.history.empty() && record.history.back().mark == ScheduleMark::Running) {
            record.history.back().mark = ScheduleMark::Stopped;
            record.history.back().line = "the session ended";
        }
        // Restored ids s-2 and s-7 give 7, so the next new schedule is s-8. An id whose number is
        // unreadable or too large for 32 bits is left out of the maximum.
        if (record.id.starts_with("s-"))
            if (const auto n = text::parse_u64(std::string_view(record.id).substr(2));
                n && *n <= std::numeric_limits<uint32_t>::max())
                last_id = std::max(last_id, static_cast<uint32_t>(*n));
    }
    set.resumed = !records.empty();
    set.schedules = std::move(records);
    ++set.generation;
    set.last_id = last_id;
    ++set.change_counter;
}

std::optional<std::string> schedules_resume_report(ScheduleSet& set, const state::Zone& zone, int64_t now)
{
    // Reading the flag also clears it, so the report is given once per resume, even when it turns
    // out to have nothing to say.
    if (!std::exchange(set.resumed, false))
        return std::nullopt;
    std::string armed, paused, passed;
    const auto join = [](std::string& list, std::string_view item) { list += (list.empty() ? "" : ", ") + std::string(item); };
    for (const ScheduleEntry& record : set.schedules) {
        // An armed reminder whose time has passed matches neither branch and is not listed.
        if (record.status == ScheduleStatus::Armed && record.next && *record.next > now)
            join(armed, record.id + " " + schedule_format_when(*record.next, zone, now));
        else if (record.status == ScheduleStatus::Paused)
            join(record.why == TIME_PASSED_CLOSED ? passed : paused, record.id);
    }
    std::vector<std::string> parts;
    if (!armed.empty())
        parts.push_back(state::translate_filled("armed: {}", {armed}));
    if (!paused.empty())
        parts.push_back(state::translate_filled("paused: {} — /schedule resume ID arms one again", {paused}));
    if (!passed.empty())
        parts.push_back(state::translate_filled("paused, the time passed: {} — /schedule run ID runs one now", {passed}));
    if (parts.empty())
        return std::nullopt;
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "; ") + part;
    return state::translate_filled("schedules of the resumed session — {}", {joined});
}

std::string schedule_status_name(ScheduleStatus status)
{
    return state::ui_text(schedule_status_word(status));
}

// The reminder flag outranks the rule, so a repeating reminder is still named "remind"; "once" is
// left for a single instant.
std::string schedule_kind_name(const When& when, bool remind)
{
    std::string_view word = "once";
    if (remind)
        word = "remind";
    else if (std::holds_alternative<ScheduleEvery>(when))
        word = "every";
    else if (std::holds_alternative<ScheduleCron>(when))
        word = "cron";
    else if (std::holds_alternative<SchedulePaced>(when))
        word = "loop";
    return state::ui_text(word);
}

std::string schedule_mark_shown(ScheduleMark mark)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a new mark. Missed leaves the switch and takes the text below.
    switch (mark) {
    case ScheduleMark::Running:
        return "⋯";
    case ScheduleMark::Ok:
    case ScheduleMark::Said:
        return "√";
    case ScheduleMark::Failed:
        return "×";
    case ScheduleMark::Stopped:
        return "!";
    case ScheduleMark::Skipped:
        return state::ui_text("skipped");
    case ScheduleMark::Missed:
        break;
    }
    return state::ui_text("missed");
}

// Whole-number arithmetic avoids rounding, and the padding keeps two digits: 1234 gives "$12.34"
// and 5 gives "$0.05".
std::string schedule_dollars_text(uint64_t cents)
{
    const std::string rest = std::to_string(cents % 100);
    return "$" + std::to_string(cents / 100) + "." + (rest.size() < 2 ? "0" : "") + rest;
}

// Applies a finished run to its schedule and returns a notice when there is something to tell. The
// order of the tests is the priority: a given pause reason, then a stop by the person, then
// failure, then cost, and only then the pacing of a loop.
std::optional<std::string> schedule_after_run(ScheduleEntry& record, const RunOutcome& outcome,
                                              const ScheduleLimits& limits, int64_t now)
{
    const bool paced = std::holds_alternative<SchedulePaced>(record.rule);
    // A schedule paused or ended in the meantime is left alone, except a self-paced loop, whose
    // next time depends on this answer.
    if (record.status != ScheduleStatus::Armed && !paced)
        return std::nullopt;
    if (outcome.pause_reason) {
        record.status = ScheduleStatus::Paused;
        record.why = *outcome.pause_reason;
        return id_paused(record.id, state::translate_ui_text(*outcome.pause_reason));
    }
    if (outcome.stopped) {
        record.status = ScheduleStatus::Paused;
        record.why = "stopped by Esc";
        return id_paused(record.id, state::translate_ui_text("its run was stopped"));
    }
    if (outcome.failed)
        return failed_run(record, outcome, now);
    // Any run that did not fail ends the series, even one that is paused just below for its cost.
    record.fails = 0;
    // A limit of 0 means no limit, and a run costing exactly the limit is still accepted.
    if (limits.run_cents != 0 && outcome.cents > limits.run_cents) {
        const std::string cost = schedule_dollars_text(outcome.cents);
        const std::string limit = schedule_dollars_text(limits.run_cents);
        record.status = ScheduleStatus::Paused;
        record.why = "a run cost " + cost + ", past its " + limit;
        return state::translate_filled("{} paused: a run cost {}, past its {}", {record.id, cost, limit});
    }
    if (!paced)
        return std::nullopt;
    // Checked after the run, so a loop past its day ends here whatever delay its last answer asked
    // for.
    if (record.expires && *record.expires <= now) {
        record.status = ScheduleStatus::Expired;
        record.next.reset();
        return state::translate_filled("{} ended: a paced loop lives a day", {record.id});
    }
    return paced_wake(record, outcome, limits, now);
}

} // namespace quarnel::agent
