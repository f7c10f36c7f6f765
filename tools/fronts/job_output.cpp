#include "tools/fronts/job_output.h"

#include "tools/spill_file.h"
#include "tools/shell/output_capture.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarnel::tools {

namespace {

constexpr size_t JOBOUT_SUMMARY_CHARS = 60;
constexpr size_t JOBOUT_CONDENSE_FROM_BYTES = 4096;
constexpr size_t JOBOUT_CONDENSE_FROM_LINES = 40;
constexpr size_t JOBOUT_CONDENSE_KEEP_LAST = 30;
constexpr size_t JOBOUT_CONDENSE_LEAST_DROPPED = 15;
constexpr size_t JOBOUT_DIGEST_FROM_BYTES = 8192;
constexpr uint64_t JOBOUT_RESULT_CAP_OK = 16384;
constexpr uint64_t JOBOUT_RESULT_CAP_FAILED = 32768;
constexpr size_t JOBOUT_NOISE_RUN_FOLDED = 10;
constexpr uint64_t JOBOUT_JOB_TAIL_WEIGHT = 3;

std::string_view jobout_trim_leading_space(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\f' ||
                                line[at] == '\v'))
        ++at;
    return line.substr(at);
}

bool jobout_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

size_t jobout_boundary_down(std::string_view text, size_t at)
{
    at = std::min(at, text.size());
    while (at > 0 && at < text.size() && !text::utf8_is_char_boundary(text, at))
        --at;
    return at;
}

size_t jobout_boundary_up(std::string_view text, size_t at)
{
    while (at < text.size() && !text::utf8_is_char_boundary(text, at))
        ++at;
    return at;
}

// The job an id of 0 stands for; 0 when the table is empty. The caller holds the table's lock.
uint32_t jobout_pick_job(const JobTable& table)
{
    for (const JobRecord& record : table.records)
        if (record.ended_at && !record.end_heard_at && !record.stop_requested)
            return record.id;
    for (const JobRecord& record : table.records)
        if (record.read_cursor < record.output_total)
            return record.id;
    for (const JobRecord& record : table.records)
        if (!record.ended_at)
            return record.id;
    return table.records.empty() ? 0 : table.records.back().id;
}

std::string jobout_condensed_body(std::string_view text, const std::optional<std::filesystem::path>& log)
{
    if (text.size() < JOBOUT_CONDENSE_FROM_BYTES)
        return std::string(text);
    const std::vector<std::string_view> lines = text::split_lines(text);
    if (lines.size() < JOBOUT_CONDENSE_FROM_LINES)
        return std::string(text);
    const size_t keep_from = lines.size() - JOBOUT_CONDENSE_KEEP_LAST;
    size_t droppable = 0;
    for (size_t i = 0; i < keep_from; ++i)
        if (is_build_progress_line(lines[i]) && !is_important_output_line(lines[i]))
            ++droppable;
    if (droppable < JOBOUT_CONDENSE_LEAST_DROPPED)
        return std::string(text);
    std::string kept;
    size_t dropped = 0;
    bool previous_important = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool important = is_important_output_line(lines[i]);
        const bool keep = i >= keep_from || previous_important || important || !is_build_progress_line(lines[i]);
        previous_important = keep && important;
        if (!keep) {
            ++dropped;
            continue;
        }
        kept += lines[i];
        kept += '\n';
    }
    if (dropped == 0)
        return std::string(text);
    std::string body = "[condensed " + std::to_string(dropped) + " build-progress lines";
    if (log)
        body += "; full log: " + log->string();
    body += "]\n";
    return body + kept;
}

} // namespace

std::string command_summary_line(std::string_view command)
{
    const size_t feed = command.find('\n');
    std::string_view line = command.substr(0, feed);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    bool cut = feed != std::string_view::npos && feed + 1 < command.size();
    size_t at = 0;
    size_t chars = 0;
    while (at < line.size() && chars < JOBOUT_SUMMARY_CHARS) {
        at += std::max<size_t>(1, text::utf8_decode_at(line, at).length);
        ++chars;
    }
    if (at < line.size())
        cut = true;
    std::string summary(line.substr(0, at));
    if (cut)
        summary += "…";
    return summary;
}

std::string command_first_word(std::string_view command)
{
    const std::string_view trimmed = text::trim_unicode_white_space(command);
    size_t at = 0;
    size_t chars = 0;
    bool cut = false;
    while (at < trimmed.size()) {
        const text::Utf8Step step = text::utf8_decode_at(trimmed, at);
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            cut = true; // more words follow: the trim left none at the end
            break;
        }
        if (chars == JOBOUT_SUMMARY_CHARS) {
            cut = true;
            break;
        }
        at += std::max<size_t>(1, step.length);
        ++chars;
    }
    std::string word(trimmed.substr(0, at));
    if (cut)
        word += "…";
    return word;
}

void job_state_text(const JobSnapshot& snapshot, JobClock::time_point now, std::string& text)
{
    if (!snapshot.ended_at) {
        const auto seconds = now > snapshot.started_at
                                 ? std::chrono::duration_cast<std::chrono::seconds>(now - snapshot.started_at).count()
                                 : 0;
        text += "running · " + std::to_string(seconds) + " s";
    } else if (snapshot.stop_requested) {
        text += "stopped";
    } else if (!snapshot.exit_code && snapshot.exit_code_unknown) {
        text += "ended, exit code unknown";
    } else if (!snapshot.exit_code) {
        // The root was waited for and left no code: a signal ended it.
        text += "ended by a signal";
    } else {
        text += "ended, exit " + std::to_string(*snapshot.exit_code);
    }
}

std::string job_header_text(const JobSnapshot& snapshot, JobClock::time_point now)
{
    std::string text = "job " + std::to_string(snapshot.id) + " (" + command_summary_line(snapshot.command_line) +
                       ") · ";
    job_state_text(snapshot, now, text);
    return text;
}

std::string job_not_found_text(JobTable& table, uint64_t id) { return job_not_found_text(table, std::to_string(id)); }

std::string job_not_found_text(JobTable& table, std::string_view id)
{
    const std::vector<JobSnapshot> jobs = jobs_snapshot_all(table);
    if (jobs.empty())
        return "there is no job " + std::string(id) + ": none has been started in this session";
    std::string text = "there is no job " + std::string(id) + "; the jobs are ";
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(jobs[i].id);
    }
    return text;
}

bool is_build_progress_line(std::string_view line)
{
    static constexpr auto PREFIXES = text::pack_texts([] {
        return std::array<std::string_view, 19>{
            "Compiling ",  "Downloading ", "Downloaded ",        "Updating ",          "Fresh ",
            "Checking ",   "Locking ",     "Adding ",            "Packaging ",         "Archiving ",
            "Blocking waiting for file lock", "---> ",           "Pulling ",           "Waiting ",
            "Extracting ", "Verifying Checksum", "Download complete", "Pull complete", "Already exists"};
    });
    const std::string_view trimmed = jobout_trim_leading_space(line);
    for (const std::string_view prefix : PREFIXES)
        if (trimmed.starts_with(prefix))
            return true;
    return trimmed.starts_with("Step ") && jobout_contains(trimmed, " : ");
}

bool is_important_output_line(std::string_view line)
{
    std::string lower(line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const std::string_view word :
         {"error", "failed", "panicked at", "warning:", "test result:", "assertion", "exit code"})
        if (jobout_contains(lower, word))
            return true;
    return jobout_trim_leading_space(line).starts_with("Finished ");
}

Result<std::string> job_output_read(JobTable& table, uint64_t id, uint64_t budget)
{
    if (id == 0) {
        const std::lock_guard guard(table.lock);
        id = jobout_pick_job(table);
        if (id == 0)
            return std::string("no running or unread jobs");
    }
    if (id > std::numeric_limits<uint32_t>::max())
        return std::unexpected(Error::invalid(job_not_found_text(table, id)));
    const uint32_t job = static_cast<uint32_t>(id);
    if (job_was_removed(table, job))
        return "job " + std::to_string(job) + " was removed after it ended (jobs_keep)";
    // A budget of 0 is no cap: the read takes everything new, never nothing.
    std::optional<JobNewOutput> taken = job_read_new_output(table, job, budget);
    if (!taken)
        return std::unexpected(Error::invalid(job_not_found_text(table, id)));
    const JobClock::time_point now = JobClock::now();
    std::string text = job_header_text(taken->snapshot, now);
    if (taken->skipped > 0) {
        text += "\n… " + std::to_string(taken->skipped) + " bytes before this went unread";
        if (taken->snapshot.log_path)
            text += "; the whole output is in " + taken->snapshot.log_path->string();
    }
    text += '\n';
    if (taken->bytes.empty()) {
        text += "(nothing new since the last read)";
    } else {
        std::string decoded;
        text::utf8_append_lossy(decoded, taken->bytes);
        decoded = strip_escapes_if_present(std::move(decoded));
        text += jobout_condensed_body(decoded, taken->snapshot.log_path);
    }
    if (!taken->snapshot.ended_at) {
        std::string last;
        job_last_output_line(table, job, last);
        if (jobout_contains(last, "standing in line") || jobout_contains(last, "letting the builds finish"))
            text += "\nthe job stands in line (" + last +
                    "): nothing of it moves until the holder lets go. Wait in one call — job_output " +
                    std::to_string(job) +
                    " with wait_ms 600000 and until \"end\" — rather than polling it, reading logs it has not "
                    "written yet, or redoing work meanwhile";
    }
    return text;
}

ToolOutcome job_tool_result(Result<std::string> text, uint64_t slept_ms, uint64_t budget)
{
    ToolOutcome outcome;
    outcome.slept_ms = slept_ms;
    if (!text) {
        outcome.text = text.error().message();
        outcome.is_error = true;
        return outcome;
    }
    std::string body = std::move(*text);
    bool failed = false;
    if (jobout_contains(body, "exited with") || jobout_contains(body, "FAILED"))
        failed = true;
    else if (jobout_contains(body, "ended, exit "))
        // A code that was never known is no failure either.
        failed = !jobout_contains(body, "ended, exit 0") && !jobout_contains(body, "ended, exit code unknown");
    if (budget != 0) {
        if (body.size() > JOBOUT_DIGEST_FROM_BYTES)
            if (std::optional<std::string> folded = condense_repetitive_lines(body))
                body = std::move(*folded);
        body = output_cap_head_tail(body, std::min(budget, failed ? JOBOUT_RESULT_CAP_FAILED : JOBOUT_RESULT_CAP_OK), "job",
                                    JOBOUT_JOB_TAIL_WEIGHT);
    }
    outcome.text = std::move(body);
    return outcome;
}

std::optional<std::string> condense_repetitive_lines(std::string_view text)
{
    std::string out;
    std::vector<std::string_view> run;
    bool folded = false;
    const auto flush = [&]() {
        if (run.size() >= JOBOUT_NOISE_RUN_FOLDED) {
            out += run.front();
            out += "\n… (" + std::to_string(run.size() - 2) + " repetitive build/ok lines omitted) …\n";
            out += run.back();
            out += '\n';
            folded = true;
        } else {
            for (const std::string_view line : run) {
                out += line;
                out += '\n';
            }
        }
        run.clear();
    };
    static constexpr auto NOISE = text::pack_texts([] {
        return std::array<std::string_view, 9>{"Compiling ", "Checking ",  "Downloading ", "Downloaded ", "Fresh ",
                                               "Blocking ",  "Packaging ", "Updating ",    "Documenting "};
    });
    for (const std::string_view line : text::split_lines(text)) {
        const std::string_view trimmed = jobout_trim_leading_space(line);
        const bool loud = trimmed.empty() || jobout_contains(trimmed, "error") || jobout_contains(trimmed, "ERROR") ||
                          jobout_contains(trimmed, "FAILED") || jobout_contains(trimmed, "panicked") ||
                          jobout_contains(trimmed, "warning:");
        bool noise = false;
        if (!loud) {
            noise = std::any_of(NOISE.begin(), NOISE.end(), [&](std::string_view p) { return trimmed.starts_with(p); });
            noise = noise || (trimmed.starts_with("test ") && trimmed.ends_with("... ok"));
        }
        if (noise) {
            run.push_back(line);
            continue;
        }
        flush();
        out += line;
        out += '\n';
    }
    flush();
    if (!text.ends_with('\n') && out.ends_with('\n'))
        out.pop_back();
    if (!folded)
        return std::nullopt;
    return out;
}

std::string output_cap_head_tail(std::string_view text, uint64_t limit, std::string_view label,
                                 uint64_t tail_weight)
{
    if (limit == 0 || text.size() <= limit)
        return std::string(text);
    std::string note;
    if (std::optional<SpillFile> spill = spill_open_file(label)) {
        spill_write_capped(*spill, text);
        note = format_truncation_note(*spill);
    } else {
        note = "\n… " + std::string(label) + " output truncated …\n";
    }
    if (note.size() >= limit)
        return std::string(text.substr(0, jobout_boundary_down(text, limit)));
    const uint64_t room = limit - note.size();
    const size_t head = jobout_boundary_down(text, room / (tail_weight + 1));
    const size_t tail_length = room - head;
    size_t tail_start = jobout_boundary_up(text, text.size() - std::min<size_t>(tail_length, text.size()));
    tail_start = std::max(tail_start, head);
    std::string result(text.substr(0, head));
    result += note;
    result += text.substr(tail_start);
    return result;
}

std::string detached_processes_text(uint64_t count)
{
    if (count == 0)
        return {};
    const std::string_view word =
        state::choose_plural_form(state::lang_translates_now(), count, "detached process", "detached processes");
    return " and " + std::to_string(count) + " " + std::string(word);
}

} // namespace quarnel::tools
