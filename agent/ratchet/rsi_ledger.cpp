// agent/ratchet/rsi_ledger.cpp: the ledger's files: paths, the active-run file, appends, the
// records' lines and the loaders by id, prefix, active run and newest run.
#include "agent/ratchet/rsi_ledger.h"

#include "json/text.h"
#include "json/members.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/atomic_write.h"
#include "state/fs/session_dir.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <system_error>

namespace quarnel::agent {

namespace {

// A ledger grows by one short line per iteration; anything near this size is not one.
constexpr size_t MAX_LEDGER_BYTES = 64u << 20;
// Bounds the read of active.json, which holds a single id.
constexpr size_t MAX_ACTIVE_BYTES = 4096;
constexpr size_t MAX_RUN_FILES = 100000;

// An id names one file of the runs directory: nothing that could reach outside it.
bool id_is_file_stem(std::string_view id)
{
    // An empty id is refused as well, since it would name a file that is nothing but an extension.
    if (id.empty() || id == "." || id == "..")
        return false;
    // The length 3 is given explicitly so that the NUL belongs to the searched set; built from the
    // bare literal, the view would end before it.
    return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Puts the path in front of a read failure. What rsi_ledger_load reports about the content is
// passed on as it is.
Result<RsiRun> load_file(const std::filesystem::path& path)
{
    Result<std::string> bytes = state::read_text_file(path.string(), MAX_LEDGER_BYTES);
    if (!bytes)
        return std::unexpected(Error::invalid(path.string() + ": " + bytes.error().message()));
    return rsi_ledger_load(*bytes);
}

} // namespace

// This and the three path functions below just compute where things lie and create nothing. The
// active-run file sits beside the runs directory, not in it, so listing the runs does not meet it.
std::filesystem::path rsi_dir(const std::filesystem::path& base, const std::filesystem::path& project)
{
    return state::session_dir_for_project(base, project) / "rsi";
}

std::filesystem::path rsi_active_file_path(const std::filesystem::path& base, const std::filesystem::path& project)
{
    return rsi_dir(base, project) / "active.json";
}

std::filesystem::path rsi_runs_dir(const std::filesystem::path& base, const std::filesystem::path& project)
{
    return rsi_dir(base, project) / "runs";
}

// Joins the id unchecked. An id that comes from outside has to pass id_is_file_stem first, as
// rsi_run_load does before its exact lookup.
std::filesystem::path rsi_run_file_path(const std::filesystem::path& base, const std::filesystem::path& project,
                                        std::string_view id)
{
    return rsi_runs_dir(base, project) / (std::string(id) + ".jsonl");
}

// Records which run is active by replacing the whole file, so a reader finds the old id or the new
// one and not a part of it. The directory is made first because the write needs it, with mode
// 0700, open to its owner alone.
Result<void> rsi_active_file_write(const std::filesystem::path& base, const std::filesystem::path& project,
                                   std::string_view id)
{
    if (Result<void> made = platform::create_directories(rsi_dir(base, project), 0700); !made)
        return std::unexpected(Error::invalid("rsi dir: " + made.error().message()));
    // The quotes around the id are written by hand and the escape fills in what is between them:
    // the id a"b becomes {"id":"a\"b"}. Invalid UTF-8 is replaced first so that the file stays
    // valid JSON text.
    std::string bytes = "{\"id\":\"";
    json::jsonw_escape_str(bytes, text::utf8_lossy(id));
    bytes += "\"}";
    if (Result<void> written = state::write_file_atomic(rsi_active_file_path(base, project), bytes); !written)
        return std::unexpected(Error::invalid("rsi active: " + written.error().message()));
    return {};
}

Result<void> rsi_ledger_append_line(const std::filesystem::path& path, std::string_view line)
{
    // A record cut off by a crash would glue the next one onto its line, and the loader would drop
    // both: the next record then starts on a line of its own. Nothing is cut, as another writer's
    // record may be on its way.
    const bool torn = state::file_last_line_open(path);
    Result<platform::Fd> file = platform::open_append_create(path);
    if (!file)
        return std::unexpected(Error::invalid(path.string() + ": " + file.error().message()));
    // One write on an appending descriptor: two writers never interleave a record and its end.
    std::string record = torn ? "\n" : "";
    // If the file ends in an unfinished {"kind":"st, the bytes written are a newline, the record
    // and a newline: the fragment keeps its own line and the record stays readable. The line
    // passed in must hold no newline itself.
    record += line;
    record += '\n';
    if (Result<void> wrote = platform::write_all(file->get(), record); !wrote)
        return std::unexpected(Error::invalid("write: " + wrote.error().message()));
    return {};
}

// Looks through the session directories of all projects under base and gives at most one id for
// each: the one its active.json names, if that run's ledger loads and is running or paused. Ids
// come in directory order, which is not sorted.
std::vector<std::string> rsi_live_run_ids(const std::filesystem::path& base)
{
    std::vector<std::string> ids;
    std::error_code ec;
    // The error_code forms keep the scan from throwing on a file system error: a missing sessions
    // directory gives an empty list, and an error on the way ends the loop with the ids found so
    // far.
    for (std::filesystem::directory_iterator it(base / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
        // The session directory is discovered here rather than derived from a project, so the
        // names below it are spelled out again. They must agree with rsi_dir, rsi_active_file_path
        // and rsi_run_file_path.
        const std::filesystem::path rsi = it->path() / "rsi";
        Result<std::string> active = state::read_text_file((rsi / "active.json").string(), MAX_ACTIVE_BYTES);
        if (!active)
            continue;
        const std::optional<std::string> id = json::json_object_get_string(text::trim_unicode_white_space(*active), "id");
        // The id was read from a file and is about to become part of a path, so one holding a
        // slash is dropped before the join.
        if (!id || !id_is_file_stem(*id))
            continue;
        const Result<RsiRun> run = load_file(rsi / "runs" / (*id + ".jsonl"));
        if (run && (run->state == RsiRunState::Running || run->state == RsiRunState::Paused))
            ids.push_back(*id);
    }
    return ids;
}

// Builds the line that describes a run's options and baseline. Its kind member tells it from the
// step, state and undo lines that share the file. No newline is added; rsi_ledger_append_line does
// that.
std::string rsi_start_record(const RsiRun& run)
{
    const RsiOptions& o = run.options;
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "kind", "start");
    json::jsonw_member_string(w, "id", run.id);
    json::jsonw_member_u64(w, "created_ms", run.created_ms);
    json::jsonw_member_string(w, "task", o.task);
    json::jsonw_member_string(w, "metric_cmd", o.metric_cmd);
    json::jsonw_member_string(w, "direction", metric_direction_word(o.direction));
    // An option that was not set is left out rather than written as an empty text, so an absent
    // guard can be told from an empty one. The cost limit below is handled the same way.
    if (o.guard_cmd)
        json::jsonw_member_string(w, "guard_cmd", *o.guard_cmd);
    json::jsonw_member_u64(w, "runs", o.runs);
    json::jsonw_member_bool(w, "confirm_on_beat", o.confirm_on_beat);
    json::jsonw_member_f64(w, "min_delta", o.min_delta);
    json::jsonw_member_u64(w, "timeout_secs", o.timeout_secs);
    json::jsonw_member_u64(w, "max_iters", o.max_iters);
    json::jsonw_member_u64(w, "max_secs", o.max_secs);
    if (o.max_cents)
        json::jsonw_member_u64(w, "max_cents", *o.max_cents);
    json::jsonw_member_u64(w, "plateau", o.plateau);
    json::jsonw_member_string(w, "base_snapshot", run.base_snapshot);
    json::jsonw_member_f64(w, "baseline_metric", run.baseline_metric);
    json::jsonw_member_strings(w, "frozen", run.frozen);
    json::jsonw_end_object(w);
    // The buffer is a member of a local object, which a plain return would copy; the move hands it
    // over.
    return std::move(w.buffer);
}

std::string rsi_step_record(const RsiStep& step)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "kind", "step");
    json::jsonw_member_u64(w, "iter", step.iter);
    json::jsonw_member_string(w, "hypothesis", step.hypothesis);
    json::jsonw_member_string(w, "snapshot_before", step.snapshot_before);
    json::jsonw_member_string(w, "snapshot_after", step.snapshot_after);
    json::jsonw_member_string(w, "verdict", rsi_verdict_word(step.verdict));
    // A step without a measurement has no metric member at all, so it cannot be mistaken for a
    // measured 0. The best metric is written in either case.
    if (step.metric)
        json::jsonw_member_f64(w, "metric", *step.metric);
    json::jsonw_member_f64(w, "best_metric", step.best_metric);
    json::jsonw_member_bool(w, "guard_ok", step.guard_ok);
    json::jsonw_member_strings(w, "changed", step.changed);
    json::jsonw_member_strings(w, "frozen_hit", step.frozen_hit);
    json::jsonw_member_string(w, "note", step.note);
    json::jsonw_member_u64(w, "elapsed_ms", step.elapsed_ms);
    json::jsonw_member_u64(w, "cost_cents", step.cost_cents);
    json::jsonw_member_u64(w, "at_ms", step.at_ms);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// Writes a state change as a line of its own, so earlier lines of the ledger need no rewriting
// when a run changes state.
std::string rsi_state_record(RsiRunState state, std::string_view reason, uint64_t active_elapsed_ms, uint64_t at_ms)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "kind", "state");
    json::jsonw_member_string(w, "state", rsi_state_word(state));
    json::jsonw_member_string(w, "reason", reason);
    json::jsonw_member_u64(w, "active_elapsed_ms", active_elapsed_ms);
    json::jsonw_member_u64(w, "at_ms", at_ms);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// Unlike in a step, the metric is a plain number here and is always written.
std::string rsi_undo_record(std::string_view snapshot, double metric, std::string_view label, uint64_t at_ms)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "kind", "undo");
    json::jsonw_member_string(w, "snapshot", snapshot);
    json::jsonw_member_f64(w, "metric", metric);
    json::jsonw_member_string(w, "label", label);
    json::jsonw_member_u64(w, "at_ms", at_ms);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// Gives the ids in descending byte order, which rsi_run_load and rsi_latest_run_load rely on when
// they take the first match. A failed listing is not reported; the ids gathered until then are
// returned.
std::vector<std::string> rsi_run_ids_list(const std::filesystem::path& base, const std::filesystem::path& project)
{
    std::vector<std::string> ids;
    (void)platform::list_directory(rsi_runs_dir(base, project), MAX_RUN_FILES, [&](const platform::DirEntry& entry) {
        const std::string_view name = entry.name;
        const size_t dot = name.rfind('.');
        // The last dot separates the extension: "a.b.jsonl" gives the id "a.b", while
        // "a.jsonl.tmp" and a bare ".jsonl" are passed over.
        if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "jsonl")
            return true;
        if (!text::utf8_is_valid(name))
            return true;
        ids.emplace_back(name.substr(0, dot));
        return true;
    });
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

Result<RsiRun> rsi_run_load(const std::filesystem::path& base, const std::filesystem::path& project,
                            std::string_view id_or_prefix)
{
    // The exact name goes first because a prefix search could pick another run: with runs a1 and
    // a10, the descending list starts with a10, which also begins with a1.
    if (id_is_file_stem(id_or_prefix)) {
        const std::filesystem::path exact = rsi_run_file_path(base, project, id_or_prefix);
        Result<platform::EntryType> type = platform::followed_entry_type(exact);
        if (type && *type == platform::EntryType::File)
            return load_file(exact);
    }
    // Among several matches the greatest id wins, and an empty prefix matches the first one
    // listed. The load result is final: if that ledger cannot be read, its error is returned and
    // no other match is tried.
    for (const std::string& id : rsi_run_ids_list(base, project))
        if (id.starts_with(id_or_prefix))
            return load_file(rsi_run_file_path(base, project, id));
    return std::unexpected(Error(ErrorKind::NotFound,
                                 state::translate_filled("no RSI run matching `{}`",
                                                          {text::utf8_lossy(id_or_prefix)})));
}

// A missing file, unreadable JSON, an absent id and a ledger that fails to load all give none, so
// the caller cannot tell them apart.
std::optional<RsiRun> rsi_active_run_load(const std::filesystem::path& base, const std::filesystem::path& project)
{
    Result<std::string> bytes = state::read_text_file(rsi_active_file_path(base, project).string(), MAX_ACTIVE_BYTES);
    if (!bytes)
        return std::nullopt;
    const std::string_view text = text::trim_unicode_white_space(*bytes);
    if (!text.starts_with('{'))
        return std::nullopt;
    std::optional<std::string> id = json::json_object_get_string(text, "id");
    if (!id)
        return std::nullopt;
    Result<RsiRun> run = rsi_run_load(base, project, *id);
    if (!run)
        return std::nullopt;
    return std::move(*run);
}

std::optional<RsiRun> rsi_latest_run_load(const std::filesystem::path& base, const std::filesystem::path& project)
{
    // The active run is preferred whatever its state and even if a greater id exists.
    if (std::optional<RsiRun> active = rsi_active_run_load(base, project))
        return active;
    const std::vector<std::string> ids = rsi_run_ids_list(base, project);
    if (ids.empty())
        return std::nullopt;
    // Just the first id is tried: if its ledger does not load, the answer is none, not the run
    // before it.
    Result<RsiRun> run = rsi_run_load(base, project, ids.front());
    if (!run)
        return std::nullopt;
    return std::move(*run);
}

} // namespace quarnel::agent
