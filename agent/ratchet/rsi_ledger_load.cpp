// agent/ratchet/rsi_ledger_load.cpp: replaying a ledger file's records into a run.
#include "agent/ratchet/rsi_ledger.h"

#include "json/reader.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <cmath>
#include <limits>

namespace quarnel::agent {

namespace {

// A ledger line far longer than any record the ratchet writes is not read (its walk is bounded
// by this and by the reader's own depth limit).
constexpr size_t MAX_ARRAY_ITEMS = 100000;

Error load_error(std::string text) { return Error::invalid(std::move(text)); }

// A string's body decoded; a malformed escape keeps the raw body; invalid UTF-8 is replaced.
std::string decode_string(const json::JsonRawStr& raw)
{
    // Without a backslash the raw bytes already are the text, so only the UTF-8 repair is left to
    // do.
    if (!raw.has_backslash)
        return text::utf8_lossy(raw.bytes);
    std::string out;
    // Unescaping writes into a separate string, so a malformed escape discards whatever was
    // decoded before it and the whole raw body is used instead, never half of each.
    if (!json::json_unescape_into(raw.bytes, out))
        return text::utf8_lossy(raw.bytes);
    return text::utf8_lossy(out);
}

// Reads one member value of a known key; a value of the wrong type fails with the key's name.
class LedgerValueReader {
public:
    // Both arguments are borrowed: each read moves the caller's own reader past the value, and the
    // key must stay alive because a failed read copies it into the error.
    LedgerValueReader(json::JsonReader& reader, std::string_view key) : m_reader(reader), m_key(key) {}

    Result<std::string> text()
    {
        auto raw = json::json_read_string(m_reader);
        if (!raw)
            return std::unexpected(load_error(std::string(m_key)));
        return decode_string(*raw);
    }
    Result<int64_t> integer()
    {
        auto value = json::json_read_i64(m_reader);
        if (!value)
            return std::unexpected(load_error(std::string(m_key)));
        return *value;
    }
    // Clamps a low value instead of failing: with floor 1, a stored 0 or -3 becomes 1, while 7
    // stays 7. The floor itself must not be negative, since the result is cast to unsigned.
    Result<uint64_t> at_least(int64_t floor)
    {
        const int64_t value = QUARNEL_TRY(integer());
        return static_cast<uint64_t>(value < floor ? floor : value);
    }
    Result<uint32_t> at_least_32(int64_t floor)
    {
        const uint64_t value = QUARNEL_TRY(at_least(floor));
        return static_cast<uint32_t>(value);
    }
    Result<double> number()
    {
        auto value = json::json_read_f64(m_reader);
        if (!value)
            return std::unexpected(load_error(std::string(m_key)));
        return *value;
    }
    Result<bool> flag()
    {
        auto value = json::json_read_bool(m_reader);
        if (!value)
            return std::unexpected(load_error(std::string(m_key)));
        return *value;
    }
    // White space anywhere, an optional comma between items and a trailing comma are accepted.
    Result<std::vector<std::string>> texts()
    {
        if (!json::json_begin_array(m_reader))
            return std::unexpected(load_error("array"));
        std::vector<std::string> out;
        for (size_t n = 0;; ++n) {
            if (n > MAX_ARRAY_ITEMS)
                return std::unexpected(load_error("item"));
            auto next = json::json_array_has_next(m_reader);
            if (!next)
                return std::unexpected(load_error("item"));
            if (!*next) {
                // The end can be reported with the closing bracket still unread. A further call
                // takes it, so that the walk over the object's members goes on after the array and
                // not at its bracket.
                if (m_reader.peek() == ']')
                    (void)json::json_array_has_next(m_reader);
                return out;
            }
            auto raw = json::json_read_string(m_reader);
            if (!raw)
                return std::unexpected(load_error("str"));
            out.push_back(decode_string(*raw));
        }
    }

private:
    json::JsonReader& m_reader;
    std::string_view m_key;
};

// Walks the keys in order until `kind`; none when the line has no readable string `kind`.
std::optional<std::string> record_kind(std::string_view line)
{
    // The line gets a reader of its own here and is read again from its start by the record's
    // function, so `kind` may stand at any place among the members.
    json::JsonReader reader(line);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    for (;;) {
        auto key = json::json_next_key(reader);
        // A malformed key and the end of the object both give none, and the loader then passes
        // over the line without an error.
        if (!key || !*key)
            return std::nullopt;
        if (json::json_key_equals(**key, "kind")) {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return std::nullopt;
            return decode_string(*raw);
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

// Calls `member(key, reader)` for each member of the line's object; `member` returns false for
// a key it does not know, which is then skipped.
template <class Member>
Result<void> ledger_each_member(std::string_view line, std::string_view kind, Member&& member)
{
    json::JsonReader reader(line);
    if (!json::json_begin_object(reader))
        return std::unexpected(load_error("bad " + std::string(kind) + " JSON"));
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(load_error("bad " + std::string(kind) + " key"));
        if (!*key)
            return {};
        // The decoded name lives for one turn of the loop, so `member` must not keep the view it
        // is given. A key written twice reaches `member` twice, and for the plain fields the last
        // value stands.
        const std::string name = decode_string(**key);
        // `member` must have consumed the value when it returns true and must leave the reader
        // untouched when it returns false, or the next key is looked for in the wrong place.
        // `kind` itself takes the false path in the record functions below.
        const bool known = QUARNEL_TRY(member(std::string_view(name), reader));
        if (!known && !json::json_skip_value(reader))
            return std::unexpected(load_error("skip"));
    }
}

uint64_t add_saturating(uint64_t a, uint64_t b)
{
    // The comparison is made before adding, so it cannot wrap: with b = 5, any a above max - 5
    // gives max.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// What the replay carries from line to line: the run stays empty until a start record fills it,
// and `running_since` is the time from which the next stretch of running is measured.
struct Replay {
    std::optional<RsiRun> run;
    uint64_t running_since = 0;
};

// Builds a fresh run and stores it only when the whole line has been read. A second start record
// therefore replaces the run together with its steps and kept points. Keys absent from the line
// keep the defaults of RsiRun, and a direction that does not parse as Max counts as Min.
Result<void> start_record(std::string_view line, Replay& replay)
{
    RsiRun run;
    RsiOptions& o = run.options;
    QUARNEL_TRY(ledger_each_member(line, "start", [&](std::string_view key, json::JsonReader& r) -> Result<bool> {
        LedgerValueReader read(r, key);
        if (key == "id")
            run.id = QUARNEL_TRY(read.text());
        else if (key == "created_ms")
            run.created_ms = QUARNEL_TRY(read.at_least(0));
        else if (key == "task")
            o.task = QUARNEL_TRY(read.text());
        else if (key == "metric_cmd")
            o.metric_cmd = QUARNEL_TRY(read.text());
        else if (key == "direction")
            o.direction = metric_direction_parse(QUARNEL_TRY(read.text())) == MetricDirection::Max ? MetricDirection::Max
                                                                                                  : MetricDirection::Min;
        else if (key == "guard_cmd")
            o.guard_cmd = QUARNEL_TRY(read.text());
        else if (key == "runs")
            o.runs = QUARNEL_TRY(read.at_least_32(1));
        else if (key == "confirm_on_beat")
            o.confirm_on_beat = QUARNEL_TRY(read.flag());
        else if (key == "min_delta")
            o.min_delta = QUARNEL_TRY(read.number());
        else if (key == "timeout_secs")
            o.timeout_secs = QUARNEL_TRY(read.at_least(1));
        else if (key == "max_iters")
            o.max_iters = QUARNEL_TRY(read.at_least_32(1));
        else if (key == "max_secs")
            o.max_secs = QUARNEL_TRY(read.at_least(1));
        else if (key == "max_cents")
            o.max_cents = QUARNEL_TRY(read.at_least(1));
        else if (key == "plateau")
            o.plateau = QUARNEL_TRY(read.at_least_32(1));
        else if (key == "base_snapshot")
            run.base_snapshot = QUARNEL_TRY(read.text());
        else if (key == "baseline_metric")
            run.baseline_metric = QUARNEL_TRY(read.number());
        else if (key == "frozen")
            run.frozen = QUARNEL_TRY(read.texts());
        else
            return false;
        return true;
    }));
    // Until a step is kept, the best point is the base itself. This waits for the end of the walk
    // because the members may come in any order.
    run.best_snapshot = run.base_snapshot;
    run.best_metric = run.baseline_metric;
    run.state = RsiRunState::Running;
    // The first stretch of running starts at creation, so a run needs no state record before its
    // first pause.
    replay.running_since = run.created_ms;
    replay.run = std::move(run);
    return {};
}

Result<void> step_record(std::string_view line, RsiRun& run)
{
    RsiStep step;
    QUARNEL_TRY(ledger_each_member(line, "step", [&](std::string_view key, json::JsonReader& r) -> Result<bool> {
        LedgerValueReader read(r, key);
        if (key == "iter")
            step.iter = QUARNEL_TRY(read.at_least_32(0));
        else if (key == "hypothesis")
            step.hypothesis = QUARNEL_TRY(read.text());
        else if (key == "snapshot_before")
            step.snapshot_before = QUARNEL_TRY(read.text());
        else if (key == "snapshot_after")
            step.snapshot_after = QUARNEL_TRY(read.text());
        else if (key == "verdict")
            step.verdict = rsi_verdict_from_word(QUARNEL_TRY(read.text()));
        else if (key == "metric")
            step.metric = QUARNEL_TRY(read.number());
        else if (key == "best_metric")
            step.best_metric = QUARNEL_TRY(read.number());
        else if (key == "guard_ok")
            step.guard_ok = QUARNEL_TRY(read.flag());
        else if (key == "changed")
            step.changed = QUARNEL_TRY(read.texts());
        else if (key == "frozen_hit")
            step.frozen_hit = QUARNEL_TRY(read.texts());
        else if (key == "note")
            step.note = QUARNEL_TRY(read.text());
        else if (key == "elapsed_ms")
            step.elapsed_ms = QUARNEL_TRY(read.at_least(0));
        else if (key == "cost_cents")
            step.cost_cents = QUARNEL_TRY(read.at_least(0));
        else if (key == "at_ms")
            step.at_ms = QUARNEL_TRY(read.at_least(0));
        else
            return false;
        return true;
    }));
    // Only a kept step that has a snapshot moves the best point, and it takes the step's
    // `best_metric`, not its `metric`. Keeping A at 10 and then B at 8 leaves `bests` as A, B with
    // B as the best. Undo later searches that list.
    if (step.verdict == RsiVerdict::Keep && !step.snapshot_after.empty()) {
        run.best_snapshot = step.snapshot_after;
        run.best_metric = step.best_metric;
        run.bests.push_back(RsiBest{step.snapshot_after, step.iter, step.best_metric});
    }
    // The cost is added whatever the verdict, so rejected steps count towards the total too.
    run.total_cost_cents = add_saturating(run.total_cost_cents, step.cost_cents);
    run.steps.push_back(std::move(step));
    return {};
}

Result<void> undo_record(std::string_view line, RsiRun& run)
{
    std::string snapshot;
    // NaN stands for a missing metric: it fails the finite test in rsi_run_apply_undo, which then
    // leaves the best metric as it is.
    double metric = std::numeric_limits<double>::quiet_NaN();
    QUARNEL_TRY(ledger_each_member(line, "undo", [&](std::string_view key, json::JsonReader& r) -> Result<bool> {
        LedgerValueReader read(r, key);
        if (key == "snapshot")
            snapshot = QUARNEL_TRY(read.text());
        else if (key == "metric")
            metric = QUARNEL_TRY(read.number());
        else
            return false;
        return true;
    }));
    rsi_run_apply_undo(run, snapshot, metric);
    return {};
}

Result<void> state_record(std::string_view line, Replay& replay)
{
    // The loader calls this only once a start record has set the run.
    RsiRun& run = *replay.run;
    // A state record without a `state` member counts as a pause.
    RsiRunState state = RsiRunState::Paused;
    std::string reason;
    std::optional<uint64_t> at_ms;
    std::optional<uint64_t> active;
    QUARNEL_TRY(ledger_each_member(line, "state", [&](std::string_view key, json::JsonReader& r) -> Result<bool> {
        LedgerValueReader read(r, key);
        if (key == "state")
            state = rsi_state_from_word(QUARNEL_TRY(read.text()));
        else if (key == "reason")
            reason = QUARNEL_TRY(read.text());
        else if (key == "at_ms")
            at_ms = QUARNEL_TRY(read.at_least(0));
        else if (key == "active_elapsed_ms")
            active = QUARNEL_TRY(read.at_least(0));
        else
            return false;
        return true;
    }));
    // A recorded total replaces the sum. Without one, time is added only on leaving Running:
    // created at 1000, paused at 5000, running at 9000 and stopped at 10000 gives 4000 + 1000 =
    // 5000.
    if (active) {
        run.active_elapsed_ms = *active;
    } else if (state != RsiRunState::Running && run.state == RsiRunState::Running && at_ms) {
        // A time at or before the start of the stretch adds nothing, where a plain subtraction
        // would wrap to a huge value.
        const uint64_t spent = *at_ms > replay.running_since ? *at_ms - replay.running_since : 0;
        run.active_elapsed_ms = add_saturating(run.active_elapsed_ms, spent);
    }
    // This and the new state are stored only now, because the branch above needs the old start
    // time and the old state.
    replay.running_since = at_ms ? *at_ms : run.created_ms;
    run.state = state;
    run.state_reason = std::move(reason);
    return {};
}

} // namespace

void rsi_run_apply_undo(RsiRun& run, std::string_view snapshot, double metric)
{
    if (!snapshot.empty())
        run.best_snapshot = std::string(snapshot);
    if (std::isfinite(metric))
        run.best_metric = metric;
    // The base is the point before every kept one, so going back to it empties the list.
    if (snapshot == run.base_snapshot) {
        run.bests.clear();
        return;
    }
    // The search runs from the end, so a snapshot kept twice matches its latest entry. With A, B,
    // C kept, undoing to B leaves A, B; a snapshot that is not in the list leaves the list
    // unchanged.
    for (size_t i = run.bests.size(); i-- > 0;) {
        if (run.bests[i].snapshot == snapshot) {
            run.bests.resize(i + 1);
            return;
        }
    }
}

Result<RsiRun> rsi_ledger_load(std::string_view bytes)
{
    Replay replay;
    for (std::string_view raw : text::split_lines_trim_cr(bytes)) {
        const std::string_view line = text::trim_unicode_white_space(raw);
        // Blank lines and lines that do not open an object are passed over, so stray text between
        // records does not stop the replay.
        if (line.empty() || line.front() != '{')
            continue;
        // A line without a readable kind is skipped, but once the kind is known, an error in the
        // members fails the whole load.
        const std::optional<std::string> kind = record_kind(line);
        if (!kind)
            continue;
        // Start comes first because it is the one kind accepted without a run; other records
        // before it are dropped. Kinds not named here fall through and are ignored.
        if (*kind == "start")
            QUARNEL_TRY(start_record(line, replay));
        else if (!replay.run)
            continue;
        else if (*kind == "step")
            QUARNEL_TRY(step_record(line, *replay.run));
        else if (*kind == "undo")
            QUARNEL_TRY(undo_record(line, *replay.run));
        else if (*kind == "state")
            QUARNEL_TRY(state_record(line, replay));
    }
    if (!replay.run)
        return std::unexpected(load_error("corrupt or empty RSI ledger"));
    return std::move(*replay.run);
}

} // namespace quarnel::agent
