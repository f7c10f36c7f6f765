// agent/swarm/swarm_vitals.cpp: the members' vitals records, their log lines and clock texts.
#include "agent/swarm/swarm_vitals.h"

#include <cstdio>
#include <limits>

#include "state/lang/lang.h"
#include "state/zone/zone.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// The offset is asked for the instant itself rather than for now, so a time on the other side of a
// clock change gets the offset that held then.
int64_t local_offset(uint64_t at_ms)
{
    const int64_t seconds = int64_t(at_ms / 1000);
    return state::zone_offset(state::zone_resolve(), seconds);
}

// The second of the local day, 0 to 86399.
int64_t day_second(uint64_t at_ms, int64_t offset_s)
{
    const int64_t seconds = int64_t(at_ms / 1000);
    int64_t local = 0;
    // The seconds are never negative here, so the sum can only overflow upwards, by a huge offset;
    // it is then pinned to the largest value instead of being undefined.
    if (__builtin_add_overflow(seconds, offset_s, &local))
        local = std::numeric_limits<int64_t>::max();
    int64_t second = local % 86400;
    // The remainder takes the sign of its left side, so a local time before 1970 comes out
    // negative. For example, second 1000 with an offset of -3600 gives -2600, and adding a day
    // gives 83800, which is 23:16:40.
    if (second < 0)
        second += 86400;
    return second;
}

// A carriage return is dropped only when a line feed follows it; a text without a line feed comes
// back whole, and its end is left to the callers' trimming.
std::string_view first_line(std::string_view text)
{
    const size_t end = text.find('\n');
    if (end == std::string_view::npos)
        return text;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string translated(std::string_view english, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english, values);
}

} // namespace

std::string clock_hhmm_at(uint64_t at_ms, int64_t offset_s)
{
    // Zero stands for "no time", so it gives an empty text and not midnight of 1970.
    if (at_ms == 0)
        return {};
    const int64_t second = day_second(at_ms, offset_s);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", int(second / 3600), int(second / 60 % 60));
    return buffer;
}

std::string clock_hhmm(uint64_t at_ms) { return at_ms == 0 ? std::string() : clock_hhmm_at(at_ms, local_offset(at_ms)); }

std::string first_line_clip(std::string_view text)
{
    // The line is cut out before it is trimmed, so a text that begins with a line feed gives an
    // empty result even when later lines have content.
    const std::string_view line = text::trim_unicode_white_space(first_line(text));
    size_t pos = 0;
    // Counts decoded characters, not bytes, so the cut falls between characters and the result may
    // be longer than 200 bytes. No mark shows that something was cut.
    for (size_t chars = 0; pos < line.size() && chars < 200; ++chars)
        pos += text::utf8_decode_at(line, pos).length;
    return std::string(line.substr(0, pos));
}

void vitals_log_push_at(MemberVitals& vitals, uint64_t at_ms, int64_t offset_s, std::string_view text)
{
    // Only the end is trimmed, so a line's indentation survives in the log.
    const std::string_view line = text::trim_unicode_white_space_end(first_line(text));
    constexpr size_t VITALS_LINE_BYTES = 240;
    // The limit moves back to the start of a character it would split: if a three-byte character
    // begins at byte 239, 239 bytes are kept.
    const size_t keep = line.size() > VITALS_LINE_BYTES ? text::utf8_floor_boundary(line, VITALS_LINE_BYTES) : line.size();
    std::string out;
    // The extra 12 bytes are the stamp with its blank (9) and the ellipsis (3 in UTF-8), which
    // come on top of the 240 bytes of text.
    out.reserve(keep + 12);
    const int64_t second = day_second(at_ms, offset_s);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", int(second / 3600), int(second / 60 % 60), int(second % 60));
    out += stamp;
    out += line.substr(0, keep);
    if (keep < line.size())
        out += "\u2026";
    // The oldest line goes before the new one is added, so the log does not grow past its limit.
    // `log_total` keeps counting, and its difference from the log's size tells how many lines have
    // dropped out.
    if (vitals.log.size() >= VITALS_LOG_LINES)
        vitals.log.pop_front();
    vitals.log.push_back(std::move(out));
    ++vitals.log_total;
}

void vitals_log_push(MemberVitals& vitals, uint64_t at_ms, std::string_view text)
{
    vitals_log_push_at(vitals, at_ms, local_offset(at_ms), text);
}

// A member who joins again under the same name has another incarnation and so gets a fresh record.
// The reference points into the vector: adding another record may move the elements, so it must
// not be kept across a later call.
MemberVitals& member_vitals_entry(std::vector<MemberVitals>& vitals, std::string_view name, uint32_t incarnation)
{
    for (MemberVitals& entry : vitals)
        if (entry.name == name && entry.incarnation == incarnation)
            return entry;
    MemberVitals& made = vitals.emplace_back();
    made.name = std::string(name);
    made.incarnation = incarnation;
    return made;
}

void vitals_check_verdict(MemberVitals& vitals, MemberCheckOutcome outcome, int32_t exit_code, uint64_t now_ms)
{
    // The fields are set before the switch, so every outcome ends the running activity, including
    // `Nothing`, which returns below without a log line.
    vitals.check = outcome;
    vitals.exit_code = exit_code;
    vitals.activity_kind = CheckActivity::None;
    vitals.activity_since = 0;
    std::string line;
    switch (outcome) {
    case MemberCheckOutcome::FailedNoCode:
    case MemberCheckOutcome::FailedNoCodeAlso:
        line = translated("\u2717 check failed: no exit code", {});
        break;
    case MemberCheckOutcome::FailedWithCode:
        line = translated("\u2717 check failed: exit {}", {std::to_string(exit_code)});
        break;
    case MemberCheckOutcome::Nothing:
        return;
    case MemberCheckOutcome::Passed:
        line = translated("\u2713 check passed", {});
        break;
    case MemberCheckOutcome::NoChanges:
        line = translated("\u00b7 check not run: the worktree holds no changes", {});
        break;
    case MemberCheckOutcome::WorktreeGone:
        line = translated("\u2717 check not run: the worktree is gone from the disk", {});
        break;
    }
    vitals_log_push(vitals, now_ms, line);
}

// Like the makers after it, this only packs the change into a function. Nothing happens until
// `swarm_update_vitals` runs it under the hub lock with the time read at that moment.
VitalsUpdate vitals_no_changes()
{
    return [](MemberVitals& vitals, uint64_t now) { vitals_check_verdict(vitals, MemberCheckOutcome::NoChanges, 0, now); };
}

VitalsUpdate vitals_check_started()
{
    // The previous verdict in `check` stays as it is while the new check runs; only
    // `vitals_check_verdict` replaces it.
    return [](MemberVitals& vitals, uint64_t now) {
        vitals.activity_kind = CheckActivity::Checking;
        vitals.activity_since = now;
        vitals_log_push(vitals, now, translated("\u2026 the swarm's check runs on its work", {}));
    };
}

// The disk is looked at here, while the update is being made, and not inside the returned
// function, which runs under the hub lock.
VitalsUpdate vitals_check_result(const CommandRun& run, const std::filesystem::path& worktree)
{
    MemberCheckOutcome outcome = MemberCheckOutcome::FailedNoCode;
    // An exit code decides alone, even if the worktree has since vanished. Only a run without a
    // code asks whether the directory still exists, and a symbolic link in its place counts as
    // gone.
    if (run.exit_code)
        outcome = *run.exit_code == 0 ? MemberCheckOutcome::Passed : MemberCheckOutcome::FailedWithCode;
    else if (!std::filesystem::is_directory(std::filesystem::symlink_status(worktree)))
        outcome = MemberCheckOutcome::WorktreeGone;
    // The 0 stored for a missing code is only a filler; the outcome, not the code, tells such a
    // run from a passed one.
    const int32_t code = run.exit_code.value_or(0);
    return [outcome, code](MemberVitals& vitals, uint64_t now) { vitals_check_verdict(vitals, outcome, code, now); };
}

// Logs nothing by itself; the activity lasts until `vitals_merge_notice` clears it and writes the
// result.
VitalsUpdate vitals_merging()
{
    return [](MemberVitals& vitals, uint64_t now) {
        vitals.activity_kind = CheckActivity::Merging;
        vitals.activity_since = now;
    };
}

VitalsUpdate vitals_merge_notice(MergeOutcome outcome, std::string failure)
{
    // The failure text is moved into the function, so it stays valid however much later the update
    // runs.
    return [outcome, failure = std::move(failure)](MemberVitals& vitals, uint64_t now) {
        vitals.activity_kind = CheckActivity::None;
        vitals.activity_since = 0;
        vitals.merge = outcome;
        switch (outcome.kind) {
        case MergeOutcome::Kind::None:
            return;
        case MergeOutcome::Kind::Merged:
            // A merge of zero files is logged as the removal of an unchanged worktree, not as
            // "files: 0".
            if (outcome.files > 0)
                vitals_log_push(vitals, now, translated("\u2713 worktree merged, files: {}", {std::to_string(outcome.files)}));
            else
                vitals_log_push(vitals, now, translated("\u00b7 worktree removed: it held no changes", {}));
            return;
        case MergeOutcome::Kind::NotMerged:
            // A failure text can span many lines; it is clipped to its first line and 200
            // characters here, and the log's byte limit then applies to the whole message.
            vitals_log_push(vitals, now, translated("\u2717 worktree not merged: {}", {first_line_clip(failure)}));
            return;
        case MergeOutcome::Kind::Gone:
            vitals_log_push(vitals, now, translated("\u00b7 worktree is gone from the disk: nothing to merge", {}));
            return;
        }
    };
}

void swarm_update_vitals(SwarmHub& hub, std::string_view run_name, std::string_view member, const VitalsUpdate& update)
{
    {
        const std::lock_guard guard(hub.lock);
        // The lock was free during the slow work, so another run may have taken the place of the
        // one the update was made for. The name comparison keeps an old result out of the new
        // run's records.
        if (hub.swarm && hub.swarm->run_name == run_name)
            if (SwarmMemberRecord* record = newest_member(*hub.swarm, member))
                update(member_vitals_entry(hub.swarm->vitals, record->name, record->incarnation), swarm_now_ms());
        hub.change_count.fetch_add(1);
    }
    // The inner block has ended, so the notification goes out after this function has let go of
    // the lock.
    swarm_hub_notify(hub);
}

} // namespace quarnel::agent
