/*
 * Answers three questions about a GitHub repository by running the `gh` program and condensing its
 * output. Each operation checks its arguments, builds an argument list, runs `gh` in the given
 * directory and, when that succeeds, turns the JSON or the log into a short text cut to the
 * caller's ceiling. A run that ends badly is handed back undigested, except that a failed listing
 * before a log fetch becomes an error. The JSON readers share one pull reader, so each callback
 * must consume exactly one value before it returns success.
 */
#include "tools/gh/gh_digest.h"

#include "ai/http/deadline.h"
#include "platform/child_spawn.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/spawn_signals.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/gh/ci_digest.h"
#include "tools/shell/program_run.h"
#include "json/text.h"

#include <algorithm>
#include <chrono>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// These caps limit what is captured from `gh`, in bytes; the caller's ceiling applies later, to
// the digest made from it.
constexpr uint64_t CAP_CI_STATUS = 262'144;
constexpr uint64_t CAP_PR_SUMMARY = 524'288;
constexpr uint64_t CAP_RUN_LIST = 131'072;
constexpr uint64_t CAP_FAILED_LOG = 2'097'152;
constexpr uint64_t CI_STATUS_DEFAULT_RUNS = 5;
constexpr uint64_t CI_STATUS_MAX_RUNS = 30;
constexpr uint64_t CI_FAILED_RUNS = 10;
// Failures beyond this number are still counted, only their names are left out.
constexpr size_t FAILING_NAMES_KEPT = 12;
constexpr size_t REVIEW_NOTES_KEPT = 10;
constexpr size_t REVIEW_NOTES_SHOWN = 5;
constexpr size_t REVIEW_NOTE_CHARS = 140;

// The names asked for here must match the keys compared in `gh_read_run` and `gh_pr_summary_text`;
// a field read there but not requested here would stay empty.
constexpr std::string_view RUN_FIELDS = "databaseId,workflowName,headBranch,status,conclusion,createdAt,url";
constexpr std::string_view PR_FIELDS = "number,title,state,isDraft,mergeable,reviewDecision,headRefName,baseRefName,url,"
                                       "statusCheckRollup,reviews,comments";

// Said when no `gh` can be started, with the way to get one.
constexpr std::string_view GH_NOT_INSTALLED = "gh is not installed: install it (Debian: apt install gh) or put it on PATH";

Error gh_error(std::string text)
{
    return Error::invalid(std::move(text));
}

// A trimmed optional argument; blank counts as not given.
std::optional<std::string_view> given(const std::optional<std::string>& value)
{
    // The view returned points into the caller's string and is valid only as long as that string.
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

Result<std::optional<std::string>> check_branch(const std::optional<std::string>& branch)
{
    const std::optional<std::string_view> text = given(branch);
    if (!text)
        return std::nullopt;
    // A leading '-' would read as an option to `gh`. Spaces and control characters are refused as
    // well, while bytes from 0x80 up pass, so branch names outside ASCII work.
    const bool bad = text->front() == '-' || std::any_of(text->begin(), text->end(), [](char c) {
                         const unsigned char b = static_cast<unsigned char>(c);
                         return b < 0x21 || b == 0x7F;
                     });
    if (bad)
        return std::unexpected(gh_error("gh: invalid branch " + gh_quoted(*text)));
    return std::string(*text);
}

// A run id or pull request number: one leading '#' dropped, then ASCII digits only.
Result<std::string> check_number(std::string_view text, std::string_view name)
{
    // Both `#123` and `123` give `123`; a blank or `12a` is an error.
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), text::is_ascii_digit))
        return std::unexpected(gh_error("gh: " + std::string(name) + " must be a positive integer, got " + gh_quoted(text)));
    return std::string(text);
}

bool run_succeeded(const ProgramOutput& output)
{
    // The exit status alone is not enough: a run that was cancelled or ran out of time must not be
    // digested as a complete answer.
    return output.exit_status == 0 && !output.timed_out && !output.cancelled;
}

char first_non_white(std::string_view text)
{
    // Tells JSON from plain text by its first character; a blank text gives a NUL, which matches
    // neither bracket.
    const std::string_view trimmed = text::trim_ascii_white_space(text);
    return trimmed.empty() ? '\0' : trimmed.front();
}

// Cuts a digest to the ceiling at a character boundary (0: no cap), marking the cut.
void cut_to_ceiling(ProgramOutput& output, uint64_t ceiling)
{
    if (ceiling == 0 || output.text.size() <= ceiling)
        return;
    // The ceiling is in bytes, and cutting inside a character would leave broken UTF-8, so the
    // text may end slightly below it.
    output.text.resize(text::utf8_floor_boundary(output.text, size_t(ceiling)));
    output.clipped = true;
}

ProgramOutput digest_output(std::string text, bool gh_output_cut, uint64_t ceiling)
{
    ProgramOutput output;
    output.text = std::move(text);
    // The flag is set from the capture first and can only be raised by the ceiling, so a short
    // digest made from cut output still counts as clipped.
    output.clipped = gh_output_cut;
    cut_to_ceiling(output, ceiling);
    return output;
}

// Walks the elements of an array that are objects, calling `element` for each; a non-object
// element ends the walk (the rest of the array is skipped so that reading can go on after it).
template <class Element>
json::JsonResult<void> each_object_element(json::JsonReader& reader, Element&& element)
{
    if (json::JsonResult<void> begun = json::json_begin_array(reader); !begun)
        return begun;
    // Once false, this stays false: in `[{..}, 5, {..}]` the first object is read, then 5 and the
    // last object are skipped. Returning at the 5 would leave the reader inside the array and
    // spoil the members after it.
    bool reading = true;
    while (true) {
        const json::JsonResult<bool> more = json::json_array_has_next(reader);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
        if (!reading || reader.peek() != '{') {
            reading = false;
            if (json::JsonResult<void> skipped = json::json_skip_value(reader); !skipped)
                return skipped;
            continue;
        }
        if (json::JsonResult<void> read = element(reader); !read)
            return read;
    }
}

// Walks an object's members; `member` reads or skips each value.
template <class Member>
json::JsonResult<void> each_member(json::JsonReader& reader, Member&& member)
{
    if (json::JsonResult<void> begun = json::json_begin_object(reader); !begun)
        return begun;
    while (true) {
        const json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(key.error());
        // An empty key marks the end of the object, which is not an error.
        if (!*key)
            return {};
        // The callback must read or skip the value, otherwise the next key would be looked for in
        // the middle of it.
        if (json::JsonResult<void> read = member(**key); !read)
            return read;
    }
}

// Reads a text field into `slot`.
json::JsonResult<void> read_into(json::JsonReader& reader, std::string& slot)
{
    json::JsonResult<std::string> text = gh_read_text(reader);
    if (!text)
        return std::unexpected(text.error());
    // The slot changes only after a successful read, so a failed one leaves the earlier text in
    // place.
    slot = std::move(*text);
    return {};
}

std::string run_line(const GhRun& run)
{
    // A run still under way has no conclusion yet, so its status is shown: an empty conclusion
    // with status `in_progress` prints `[in_progress]`.
    return "#" + run.database_id + "  " + run.workflow_name + "  [" + (run.conclusion.empty() ? run.status : run.conclusion) +
           "]  " + run.head_branch + "  " + run.url + "\n";
}

Result<ProgramOutput> ci_status(const fs::path& dir, const GhRequest& request, uint64_t ceiling, const CancelFlag& cancel)
{
    uint64_t length = request.limit.value_or(CI_STATUS_DEFAULT_RUNS);
    // A limit of 0 becomes 1 and 100 becomes 30; no limit means 5.
    length = std::clamp<uint64_t>(length, 1, CI_STATUS_MAX_RUNS);
    const std::vector<std::string> args = QUARNEL_TRY(gh_run_list_args(request, length));
    ProgramOutput ran = QUARNEL_TRY(gh_run_command(dir, args, CAP_CI_STATUS, GH_TIME_LIMIT_MS, cancel));
    // Output of an unsuccessful run goes back as it is, with its exit status and flags, so that
    // the caller sees what `gh` said.
    if (!run_succeeded(ran))
        return ran;
    return digest_output(gh_ci_status_text(ran.text), ran.clipped, ceiling);
}

Result<ProgramOutput> ci_failed(const fs::path& dir, const GhRequest& request, uint64_t ceiling, const CancelFlag& cancel,
                                uint64_t budget_ms)
{
    // The clock starts before the listing, because the time that takes is subtracted from what the
    // log fetch may use.
    const auto started = std::chrono::steady_clock::now();
    std::string run_id;
    if (const std::optional<std::string_view> given_id = given(request.run_id)) {
        // A given id needs no listing, so `gh` is started only once on this path.
        run_id = QUARNEL_TRY(check_number(*given_id, "run_id"));
    } else {
        const std::vector<std::string> args = QUARNEL_TRY(gh_run_list_args(request, CI_FAILED_RUNS));
        const ProgramOutput listed = QUARNEL_TRY(gh_run_command(dir, args, CAP_RUN_LIST, GH_TIME_LIMIT_MS, cancel));
        // The listing is only a step on the way to the log, so its failure is reported as an error
        // carrying the text `gh` printed.
        if (!run_succeeded(listed))
            return std::unexpected(gh_error(std::string(text::trim_unicode_white_space(text::utf8_lossy(listed.text)))));
        const std::optional<std::string> failed = gh_first_failed_run(listed.text);
        if (!failed) {
            ProgramOutput none;
            // Finding no failed run is a normal answer, not an error.
            none.text = "no failed workflow runs found";
            return none;
        }
        run_id = *failed;
    }
    const uint64_t spent = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // This test must come before `budget_ms - spent` below: both are unsigned, and a spent time
    // above the budget would wrap to a huge limit. With a budget of 1000, 400 spent leaves 600,
    // while 1000 spent ends here as a time-out.
    if (spent >= budget_ms) {
        ProgramOutput out_of_time;
        out_of_time.exit_status = -1;
        out_of_time.timed_out = true;
        return out_of_time;
    }
    const std::string_view trimmed_id = text::trim_unicode_white_space(run_id);
    std::string_view bare_id = trimmed_id;
    if (bare_id.starts_with('#'))
        bare_id.remove_prefix(1);
    if (bare_id.empty())
        return std::unexpected(gh_error("gh: run_id is required"));
    // An id taken from the listing has not been checked yet, as `gh_first_failed_run` accepts any
    // text that is not empty. It must be digits before it becomes an argument.
    const std::string id = QUARNEL_TRY(check_number(bare_id, "run_id"));
    const std::optional<std::string> repo = QUARNEL_TRY(gh_check_repo(request.repo));
    std::vector<std::string> args{"run", "view", id, "--log-failed"};
    // Without a repo argument `gh` works out the repository from the directory it runs in.
    if (repo) {
        args.push_back("-R");
        args.push_back(*repo);
    }
    ProgramOutput log = QUARNEL_TRY(gh_run_command(dir, args, CAP_FAILED_LOG, budget_ms - spent, cancel));
    if (!run_succeeded(log))
        return log;
    // The log is made valid UTF-8 before digesting, since the digest steps through characters and
    // cuts at their boundaries.
    return digest_output(ci_failure_digest(text::utf8_lossy(log.text), id), log.clipped, ceiling);
}

Result<ProgramOutput> pr_summary(const fs::path& dir, const GhRequest& request, uint64_t ceiling, const CancelFlag& cancel)
{
    // With no number `gh pr view` shows the pull request of the current branch.
    std::optional<std::string> number;
    if (const std::optional<std::string_view> pr = given(request.pr))
        number = QUARNEL_TRY(check_number(*pr, "pr"));
    const std::optional<std::string> repo = QUARNEL_TRY(gh_check_repo(request.repo));
    std::vector<std::string> args{"pr", "view"};
    if (number)
        args.push_back(*number);
    args.push_back("--json");
    args.push_back(std::string(PR_FIELDS));
    if (repo) {
        args.push_back("-R");
        args.push_back(*repo);
    }
    ProgramOutput ran = QUARNEL_TRY(gh_run_command(dir, args, CAP_PR_SUMMARY, GH_TIME_LIMIT_MS, cancel));
    // Only a successful run is parsed; anything else keeps its own text, exit status and flags.
    if (!run_succeeded(ran))
        return ran;
    return digest_output(gh_pr_summary_text(ran.text), ran.clipped, ceiling);
}

} // namespace

uint8_t gh_op_parse(std::string_view op)
{
    // White space around the word is ignored but letter case counts, so ` ci_failed ` is known and
    // `CI_FAILED` is not.
    const std::string_view word = text::trim_unicode_white_space(op);
    if (word == "ci_status")
        return GH_OP_CI_STATUS;
    if (word == "ci_failed")
        return GH_OP_CI_FAILED;
    if (word == "pr_summary")
        return GH_OP_PR_SUMMARY;
    return GH_OP_INVALID;
}

std::string gh_quoted(std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        // The unsigned copy matters where plain char is signed: bytes from 0x80 up would be
        // negative there and be taken for control characters.
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '"': quoted += "\\\""; continue;
        case '\\': quoted += "\\\\"; continue;
        case '\t': quoted += "\\t"; continue;
        case '\r': quoted += "\\r"; continue;
        case '\n': quoted += "\\n"; continue;
        default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            quoted += "\\u{";
            if (b >= 0x10)
                quoted += HEX[b >> 4];
            quoted += HEX[b & 0xF];
            quoted += '}';
            continue;
        }
        // Bytes from 0x80 up are copied as they are, which keeps UTF-8 text readable in messages.
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

Result<std::optional<std::string>> gh_check_repo(std::optional<std::string_view> repo)
{
    if (!repo)
        return std::nullopt;
    const std::string_view text = text::trim_unicode_white_space(*repo);
    // A blank repo counts as none given and is not an error.
    if (text.empty())
        return std::nullopt;
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::unexpected(gh_error("gh: repo must be `owner/name`, got " + gh_quoted(text)));
    auto valid_part = [](std::string_view part) {
        // The split is at the first slash and a part may not contain one, so `a/b/c` fails on its
        // second part `b/c`. A leading '-' is refused in either part, and so is an empty one, as
        // in `/name`.
        return !part.empty() && part.front() != '-' && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
        });
    };
    if (!valid_part(text.substr(0, slash)) || !valid_part(text.substr(slash + 1)))
        return std::unexpected(gh_error("gh: invalid repo " + gh_quoted(text)));
    return std::string(text);
}

Result<std::vector<std::string>> gh_run_list_args(const GhRequest& request, uint64_t length)
{
    // Repo and branch are both checked before the list is built, so a bad one ends the call before
    // `gh` is started.
    const std::optional<std::string> repo =
        QUARNEL_TRY(gh_check_repo(request.repo ? std::optional<std::string_view>(*request.repo) : std::nullopt));
    const std::optional<std::string> branch = QUARNEL_TRY(check_branch(request.branch));
    // Each entry is one whole argument, so an option and its value are pushed separately.
    std::vector<std::string> args{"run", "list", "--json", std::string(RUN_FIELDS), "-L", std::to_string(length)};
    if (branch) {
        args.push_back("--branch");
        args.push_back(*branch);
    }
    if (repo) {
        args.push_back("-R");
        args.push_back(*repo);
    }
    return args;
}

Result<ProgramOutput> gh_run_command(const fs::path& dir, const std::vector<std::string>& args, uint64_t capture_cap,
                                     uint64_t time_limit_ms, const CancelFlag& cancel)
{
    // Only absolute PATH entries are searched: a `gh` in the project directory never runs.
    const std::optional<std::string> program = platform::spawn_program_path("gh");
    if (!program)
        return std::unexpected(gh_error(std::string(GH_NOT_INSTALLED)));
    platform::SpawnRequest request;
    request.program = *program;
    request.args = args;
    // Existing settings of these two variables are left out before the new ones are added;
    // otherwise the environment would hold the same name twice, and which one wins would depend on
    // the reader.
    for (std::string& entry : platform::process_environment())
        if (!entry.starts_with("GH_NO_UPDATE_NOTIFIER=") && !entry.starts_with("NO_COLOR="))
            request.env.push_back(std::move(entry));
    // Update notices and colour codes would mix into output that is parsed as JSON or searched for
    // markers.
    request.env.push_back("GH_NO_UPDATE_NOTIFIER=1");
    request.env.push_back("NO_COLOR=1");
    request.working_dir = dir.string();
    auto ran = program_run_merged(request, capture_cap, time_limit_ms, [cancel] { return ai::http::flag_is_set(cancel); });
    if (!ran) {
        const Error& error = ran.error().error;
        // The program can be found by the search and still be missing at the start, so this case
        // gets the same message as the failed search.
        if (ran.error().step == ProgramRunStep::Start && error.kind() == ErrorKind::NotFound)
            return std::unexpected(gh_error(std::string(GH_NOT_INSTALLED)));
        return std::unexpected(gh_error(
            "gh: " + (ran.error().step == ProgramRunStep::Start ? platform::error_system_text(error) : error.message())));
    }
    return std::move(*ran);
}

json::JsonResult<std::string> gh_read_text(json::JsonReader& reader)
{
    const int next = reader.peek();
    if (next == '"')
        return json::json_read_owned_string(reader);
    // A null becomes an empty text, which lets `run_line` treat a null conclusion as no
    // conclusion.
    if (next == 'n') {
        if (json::JsonResult<void> null = json::json_read_null(reader); !null)
            return std::unexpected(null.error());
        return std::string();
    }
    // Numbers, booleans, arrays and objects are kept as their JSON text instead of failing the
    // whole read.
    const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return std::string(*raw);
}

json::JsonResult<std::string> gh_read_id_text(json::JsonReader& reader)
{
    if (reader.peek() == '"')
        return json::json_read_owned_string(reader);
    // A number keeps its digits as written, so a long id cannot lose precision in a conversion.
    const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return std::string(*raw);
}

json::JsonResult<GhRun> gh_read_run(json::JsonReader& reader)
{
    GhRun run;
    json::JsonResult<void> read = each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "databaseId")) {
            json::JsonResult<std::string> id = gh_read_id_text(reader);
            if (!id)
                return std::unexpected(id.error());
            run.database_id = std::move(*id);
            return {};
        }
        // Each text field is paired with its place in `run`. To read another one, add a pair here
        // and its name to RUN_FIELDS.
        for (auto [name, slot] : {std::pair<std::string_view, std::string*>{"workflowName", &run.workflow_name},
                                  {"headBranch", &run.head_branch},
                                  {"status", &run.status},
                                  {"conclusion", &run.conclusion},
                                  {"url", &run.url}})
            if (json::json_key_equals(key, name))
                return read_into(reader, *slot);
        // Unknown members are skipped, not refused, so further fields in the answer do no harm.
        return json::json_skip_value(reader);
    });
    if (!read)
        return std::unexpected(read.error());
    // A member that was missing leaves its field empty.
    return run;
}

json::JsonResult<void> gh_read_check_rollup(json::JsonReader& reader, CheckTally& tally)
{
    return each_object_element(reader, [&](json::JsonReader& r) -> json::JsonResult<void> {
        std::string name, result, status;
        json::JsonResult<void> read = each_member(r, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            // The list mixes two kinds of entry: check runs carry `name`, `conclusion` and
            // `status`, commit statuses carry `context` and `state`. Reading both spellings into
            // the same variables lets one set of rules judge them.
            if (json::json_key_equals(key, "name") || json::json_key_equals(key, "context"))
                return read_into(r, name);
            if (json::json_key_equals(key, "conclusion") || json::json_key_equals(key, "state"))
                return read_into(r, result);
            if (json::json_key_equals(key, "status"))
                return read_into(r, status);
            return json::json_skip_value(r);
        });
        if (!read)
            return read;
        // The result is known only after the whole object is read, since its members may come in
        // any order.
        const std::string upper = text::ascii_upper(result);
        if (upper == "SUCCESS" || upper == "SKIPPED" || upper == "NEUTRAL") {
            ++tally.passed;
        } else if (upper == "FAILURE" || upper == "ERROR" || upper == "TIMED_OUT" || upper == "CANCELLED" ||
                   upper == "ACTION_REQUIRED") {
            ++tally.failed;
            // A failed check without a name is counted but not listed.
            if (!name.empty() && tally.failing_names.size() < FAILING_NAMES_KEPT)
                tally.failing_names.push_back(name);
        } else if (!status.empty() || upper == "PENDING" || upper.empty()) {
            ++tally.pending;
        }
        return {};
    });
}

json::JsonResult<void> gh_read_review_notes(json::JsonReader& reader, std::vector<std::string>& notes)
{
    return each_object_element(reader, [&](json::JsonReader& r) -> json::JsonResult<void> {
        std::string body;
        json::JsonResult<void> read = each_member(r, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_equals(key, "body"))
                return read_into(r, body);
            return json::json_skip_value(r);
        });
        if (!read)
            return read;
        // The element has already been read at this point, so the reader stands after it even when
        // the note is not kept. The limit covers reviews and comments together, because both add
        // to the same list.
        if (notes.size() >= REVIEW_NOTES_KEPT)
            return {};
        size_t start = 0;
        // The loop looks for the first line that is not blank: a body of "\n  \nLooks good\nmore"
        // gives the note "Looks good". An empty body passes once with an empty line and adds
        // nothing.
        while (start <= body.size()) {
            size_t end = body.find('\n', start);
            if (end == std::string::npos)
                end = body.size();
            std::string_view line = std::string_view(body).substr(start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            const std::string_view note = text::trim_unicode_white_space(line);
            if (!note.empty()) {
                size_t cut = 0;
                // The limit counts characters, not bytes: 140 characters of two bytes each keep
                // 280 bytes. Stepping by decoded length never stops inside a character.
                for (size_t chars = 0; cut < note.size() && chars < REVIEW_NOTE_CHARS; ++chars)
                    cut += text::utf8_decode_at(note, cut).length;
                notes.emplace_back(note.substr(0, cut));
                break;
            }
            if (end == body.size())
                break;
            start = end + 1;
        }
        return {};
    });
}

std::string gh_ci_status_text(std::string_view captured)
{
    // Output that does not start as an array cannot be a run list, so it is shown as text.
    if (first_non_white(captured) != '[')
        return text::utf8_lossy(captured);
    json::JsonReader reader(captured);
    // A read error ends the walk but is ignored: when the capture cap cuts the JSON in the middle
    // of the fourth run, the first three lines are still returned.
    std::string lines;
    (void)each_object_element(reader, [&](json::JsonReader& r) -> json::JsonResult<void> {
        json::JsonResult<GhRun> run = gh_read_run(r);
        if (!run)
            return std::unexpected(run.error());
        // The line is added only after its run was read completely, so a cut run leaves no partial
        // line.
        lines += run_line(*run);
        return {};
    });
    return lines.empty() ? "no workflow runs found" : lines;
}

std::optional<std::string> gh_first_failed_run(std::string_view captured)
{
    if (first_non_white(captured) != '[')
        return std::nullopt;
    json::JsonReader reader(captured);
    std::optional<std::string> found;
    (void)each_object_element(reader, [&](json::JsonReader& r) -> json::JsonResult<void> {
        json::JsonResult<GhRun> run = gh_read_run(r);
        if (!run)
            return std::unexpected(run.error());
        const std::string& c = run->conclusion;
        // `gh` lists the newest run first, so the first match is the latest failure. The walk goes
        // on to the end of the list, and `!found` keeps later matches from replacing it.
        if (!found && !run->database_id.empty() &&
            (c == "failure" || c == "timed_out" || c == "cancelled" || c == "startup_failure"))
            found = run->database_id;
        return {};
    });
    return found;
}

std::string gh_pr_summary_text(std::string_view captured)
{
    if (first_non_white(captured) != '{')
        return text::utf8_lossy(captured);
    // Every field starts empty and stays so when its member is missing or the JSON breaks off
    // earlier; the summary is then printed with what was read.
    std::string number, title, state, mergeable, review, head, base, url;
    bool draft = false;
    CheckTally tally;
    std::vector<std::string> notes;
    json::JsonReader reader(captured);
    (void)each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "number")) {
            json::JsonResult<std::string> id = gh_read_id_text(reader);
            if (!id)
                return std::unexpected(id.error());
            number = std::move(*id);
            return {};
        }
        for (auto [name, slot] : {std::pair<std::string_view, std::string*>{"title", &title},
                                  {"state", &state},
                                  {"mergeable", &mergeable},
                                  {"reviewDecision", &review},
                                  {"headRefName", &head},
                                  {"baseRefName", &base},
                                  {"url", &url}})
            if (json::json_key_equals(key, name))
                return read_into(reader, *slot);
        if (json::json_key_equals(key, "isDraft")) {
            const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            // Only the literal `true` makes a draft; null or any other value does not.
            draft = *raw == "true";
            return {};
        }
        if (json::json_key_equals(key, "statusCheckRollup")) {
            // If the member occurs twice, the reset keeps the checks from being added up twice;
            // the last list counts.
            tally = CheckTally{};
            return gh_read_check_rollup(reader, tally);
        }
        // Both members feed the same list, so their order in the JSON decides the order of the
        // notes.
        if (json::json_key_equals(key, "reviews") || json::json_key_equals(key, "comments"))
            return gh_read_review_notes(reader, notes);
        return json::json_skip_value(reader);
    });
    std::string summary = "PR #" + number + ": " + title + (draft ? " (draft)" : "") + "\n";
    summary += "state: " + state + "  mergeable: " + mergeable + "  review: " + review + "\n";
    summary += "branch: " + head + " -> " + base + "\n";
    summary += "url: " + url + "\n";
    summary += "checks: " + std::to_string(tally.passed) + " passed, " + std::to_string(tally.failed) + " failed, " +
               std::to_string(tally.pending) + " pending\n";
    // There may be fewer names than the failed count above, because the list is capped and unnamed
    // checks are not in it.
    for (const std::string& name : tally.failing_names)
        summary += "  FAIL: " + name + "\n";
    // The heading appears only when there is at least one note.
    if (!notes.empty()) {
        summary += "recent review notes:\n";
        for (size_t i = 0; i < notes.size() && i < REVIEW_NOTES_SHOWN; ++i)
            summary += "  - " + notes[i] + "\n";
    }
    return summary;
}

Result<ProgramOutput> gh_tool_run_within(const fs::path& dir, const GhRequest& request, uint64_t ceiling,
                                         const CancelFlag& cancel, uint64_t budget_ms)
{
    // Only `ci_failed` takes the budget, as it may start `gh` twice and the second start gets what
    // the first left over. The other two start it once, under GH_TIME_LIMIT_MS.
    switch (request.op) {
    case GH_OP_CI_STATUS: return ci_status(dir, request, ceiling, cancel);
    case GH_OP_CI_FAILED: return ci_failed(dir, request, ceiling, cancel, budget_ms);
    case GH_OP_PR_SUMMARY: return pr_summary(dir, request, ceiling, cancel);
    // GH_OP_INVALID from `gh_op_parse` ends up here, so an unknown word is reported without
    // starting `gh`.
    default: return std::unexpected(gh_error("gh: op must be one of ci_status, ci_failed, pr_summary"));
    }
}

Result<ProgramOutput> gh_tool_run(const fs::path& dir, const GhRequest& request, uint64_t ceiling, const CancelFlag& cancel)
{
    // A caller with no budget of its own gets the full GH_TIME_LIMIT_MS as the budget.
    return gh_tool_run_within(dir, request, ceiling, cancel, GH_TIME_LIMIT_MS);
}

} // namespace quarnel::tools
