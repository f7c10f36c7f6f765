/*
 * Turns goal state, reports and stop reasons into lines for people and into JSON fields. The
 * language is asked for at each call rather than stored, so one state can be shown in English or
 * Russian; the JSON writer and run_end_text_english hold an English-only scope around the shared
 * helpers. Final reports and JSON both take their outcome from goal_outcome_texts, which combines
 * the goal's own text with the judge's report. The functions only read the goal and keep no state
 * of their own.
 */
#include "agent/goals/goal_texts.h"

#include "agent/journal/records/goal_text.h"
#include "state/lang/lang.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <cstdio>

namespace quarnel::agent {

namespace {

using Why = GoalStopReason::Kind;

// Counts code points, not bytes, and leaves out the ellipsis, so a clipped text has up to 109.
constexpr size_t OUTCOME_CHARS_MAX = 108;

bool russian() { return state::lang_translates_now(); }

std::string pick(std::string_view english, std::string_view russian_text)
{
    return std::string(russian() ? russian_text : english);
}

std::string fill(std::string_view pattern, std::string_view value)
{
    return state::fill_placeholders(pattern, {value});
}

// Milliseconds as seconds with one decimal: 1540 gives 1.5. The largest uint64_t has 17 digits
// before the point after the division, so the buffer is long enough.
std::string one_decimal(uint64_t ms)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(ms) / 1000.0);
    return buffer;
}

// Moves forward by whole decoded characters, so the cut never splits a UTF-8 sequence. A text of
// exactly max_chars comes back unchanged, without an ellipsis.
std::string clip_chars(std::string_view text, size_t max_chars)
{
    size_t pos = 0;
    size_t chars = 0;
    while (pos < text.size() && chars < max_chars) {
        pos += text::utf8_decode_at(text, pos).length;
        ++chars;
    }
    if (pos >= text.size())
        return std::string(text);
    return std::string(text.substr(0, pos)) + "\u2026";
}

// Sanitizes before clipping, so the limit applies to the text that is really shown.
std::string safe_clipped(std::string_view text)
{
    std::string safe;
    text::push_sanitized_text(text, safe);
    return clip_chars(safe, OUTCOME_CHARS_MAX);
}

// Removes the whole run of periods, so a text made only of periods becomes empty.
std::string_view trailing_periods_removed(std::string_view text)
{
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string goal_status_label(GoalStatus::Kind kind)
{
    switch (kind) {
    case GoalStatus::Kind::Running: return pick("running", "идёт");
    case GoalStatus::Kind::Paused: return pick("paused", "приостановлена");
    case GoalStatus::Kind::Met: return pick("met", "достигнута");
    case GoalStatus::Kind::Stopped: return pick("stopped", "остановлена");
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets a
    // compiler warn about a new kind.
    return "stopped";
}

// Builds the full reason in the current language. Only some kinds use why.text; the others ignore
// it.
std::string goal_why_text(const GoalStopReason& why)
{
    switch (why.kind) {
    case Why::Asked: return pick("paused by /goal pause", "приостановлена командой /goal pause");
    case Why::Interrupted: return pick("the turn was interrupted", "ход был прерван");
    case Why::Blocked: return fill(russian() ? "заблокирована: {}" : "blocked: {}", why.text);
    case Why::Stalled:
        // The 3 repeats the same_failure limit in not_met_streaks and has to change with it. The
        // same goes for the 2 under Talking and the 3 under Looping, which match the talking and
        // repeats limits of the settlement.
        return fill(russian() ? "застряла: проверка падала одинаково (×{}), и ничего не правилось"
                              : "stalled: the check failed the same way {} times with nothing edited",
                    "3");
    case Why::Talking:
        return fill(russian() ? "только разговоры: ответы подряд без вызовов и без строки `GOAL:` (×{})"
                              : "only talking: {} answers in a row with no call and no `GOAL:` line",
                    "2");
    case Why::Exhausted:
        return pick("the approaches cycled: waiting, then around again", "подходы пройдены по кругу: ожидание, затем снова");
    case Why::Looping:
        return fill(russian() ? "зациклилась: уже отвергнутые гипотезы пробовали снова без продвижения (×{})"
                              : "looping: {} hypotheses already rejected were tried again with no progress",
                    "3");
    case Why::Error:
        // The stored error goes through goal_provider_error_text first, unlike the reasons below
        // that insert their text as it is.
        return fill(russian() ? "ход закончился ошибкой: {}" : "the turn failed: {}", goal_provider_error_text(why.text));
    case Why::Judge:
        return fill(russian() ? "судья не отвечает: {} — проверьте roles.judge / roles.advisor или выполните /goal resume"
                              : "the judge does not answer: {} — check roles.judge / roles.advisor or run /goal resume",
                    why.text);
    case Why::Turns: return pick("its turns are spent", "ходы закончились");
    case Why::Minutes: return pick("its time is spent", "время вышло");
    case Why::Dollars: return pick("its money is spent", "деньги закончились");
    case Why::Resumed: return pick("paused on resume", "приостановлена при возобновлении");
    case Why::Refused:
        return pick("the model refused the turn, and folding the history did not help: change the task or the model, "
                    "then /goal resume",
                    "модель отказалась от хода, и свёртка истории не помогла: измените задачу или модель, затем /goal resume");
    case Why::RefusedWith:
        return fill(russian() ? "хук расширения отклонил ввод: {}" : "an extension's hook refused the input: {}", why.text);
    case Why::WaitingExternal:
        return fill(russian() ? "ожидание внешнего ответа: {}" : "waiting on external reply: {}", why.text);
    }
    return {};
}

// Differs from goal_why_text only for errors, whose details can be too long for a short line.
std::string goal_why_text_short(const GoalStopReason& why)
{
    if (why.kind == Why::Error)
        return pick("the turn failed", "ход закончился ошибкой");
    return goal_why_text(why);
}

// Uses the plural form chosen for the count as the key for the Russian word, so both languages
// share one call: 1 gives "1 turn" and 3 gives "3 turns".
std::string turn_count_text(uint64_t count)
{
    const bool ru = russian();
    const std::string_view word = state::choose_plural_form(ru, count, "turn", "turns");
    return std::to_string(count) + " " + std::string(ru ? state::translate_message(true, word) : word);
}

// Leaves out a zero part: 45 gives "45 min", 120 gives "2 h" and 135 gives "2 h 15 min".
std::string minutes_text(uint64_t minutes)
{
    const std::string min = pick("min", "мин");
    const std::string h = pick("h", "ч");
    if (minutes < 60)
        return std::to_string(minutes) + " " + min;
    if (minutes % 60 == 0)
        return std::to_string(minutes / 60) + " " + h;
    return std::to_string(minutes / 60) + " " + h + " " + std::to_string(minutes % 60) + " " + min;
}

// Whole dollars have no decimals: 500 gives "$5". Otherwise the cents are padded to two digits, so
// 1205 gives "$12.05" and not "$12.5".
std::string cents_text(uint64_t cents)
{
    std::string out = "$" + std::to_string(cents / 100);
    if (cents % 100 != 0) {
        char rest[8];
        std::snprintf(rest, sizeof rest, ".%02u", static_cast<unsigned>(cents % 100));
        out += rest;
    }
    return out;
}

// Lists only the ceilings that are set, joined by a middle dot. With show_money false, a goal
// limited only by money reads as having no ceiling.
std::string goal_ceilings_text(const GoalCeilings& ceilings, bool show_money)
{
    std::vector<std::string> items;
    if (ceilings.turns != 0)
        items.push_back(turn_count_text(ceilings.turns));
    if (ceilings.minutes != 0)
        items.push_back(minutes_text(ceilings.minutes));
    if (show_money && ceilings.cents != 0)
        items.push_back(cents_text(ceilings.cents));
    if (items.empty())
        return pick("no ceiling", "без потолка");
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty())
            out += " \u00b7 ";
        out += item;
    }
    return out;
}

// Maps a unit word to the unit a ceiling is stored in and the factor to reach it: 2 with "h" makes
// 120 minutes, 5 with "$" makes 500 cents. The match is exact and case-sensitive, and "m" means
// minutes, not money. An unknown word gives nullopt.
std::optional<GoalCeilingUnitParsed> goal_ceiling_unit_parse(std::string_view word)
{
    struct Row {
        std::string_view word;
        GoalCeilingUnit unit;
        uint32_t multiplier;
    };
    // Hands the packing code the one text field of a row.
    static constexpr auto each_units_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto UNITS_PACKED = text::pack_rows(
        [] {
            return std::to_array<Row>({
                {"t", GoalCeilingUnit::Turns, 1},
                {"turn", GoalCeilingUnit::Turns, 1},
                {"turns", GoalCeilingUnit::Turns, 1},
                {"m", GoalCeilingUnit::Minutes, 1},
                {"min", GoalCeilingUnit::Minutes, 1},
                {"minute", GoalCeilingUnit::Minutes, 1},
                {"minutes", GoalCeilingUnit::Minutes, 1},
                {"time", GoalCeilingUnit::Minutes, 1},
                {"h", GoalCeilingUnit::Minutes, 60},
                {"hour", GoalCeilingUnit::Minutes, 60},
                {"hours", GoalCeilingUnit::Minutes, 60},
                {"$", GoalCeilingUnit::Cents, 100},
                {"usd", GoalCeilingUnit::Cents, 100},
                {"cost", GoalCeilingUnit::Cents, 100},
                {"money", GoalCeilingUnit::Cents, 100},
                {"dollar", GoalCeilingUnit::Cents, 100},
                {"dollars", GoalCeilingUnit::Cents, 100},
            });
        },
        each_units_text);
    static constexpr text::RowsView<text::packed_rows<UNITS_PACKED, decltype(each_units_text)>> UNITS{};
    for (const Row& row : UNITS)
        if (row.word == word)
            return GoalCeilingUnitParsed{row.unit, row.multiplier};
    return std::nullopt;
}

// Builds the counts first and then puts the status around them. Running time is rounded down to
// whole minutes, so 119999 ms shows as 1 min.
std::string goal_status_line(const GoalState& goal, bool short_reason)
{
    std::string base = turn_count_text(goal.turns_done) + " \u00b7 " + minutes_text(goal.ran_ms / 60000);
    // Exactly one minute in the queue is still left out; from 60001 ms on it shows as 1 min.
    if (goal.queued_ms > 60000)
        base += fill(russian() ? " · {} в очереди" : " · {} in line", minutes_text(goal.queued_ms / 60000));
    // Called only for paused and stopped goals. A status without a reason falls back to a default
    // GoalStopReason instead of reading an empty optional.
    const auto reason = [&] {
        const GoalStopReason why = goal.status.reason.value_or(GoalStopReason{});
        return short_reason ? goal_why_text_short(why) : goal_why_text(why);
    };
    switch (goal.status.kind) {
    case GoalStatus::Kind::Running: return fill(russian() ? "цель идёт · {}" : "goal running · {}", base);
    case GoalStatus::Kind::Met: return fill(russian() ? "цель достигнута · {}" : "goal met · {}", base);
    case GoalStatus::Kind::Paused:
        return state::fill_placeholders(russian() ? "цель приостановлена — {} · {}" : "goal paused — {} · {}",
                                        {reason(), base});
    case GoalStatus::Kind::Stopped:
        return state::fill_placeholders(russian() ? "цель остановлена — {} · {}" : "goal stopped — {} · {}",
                                        {reason(), base});
    }
    return base;
}

// Starts with the separator because it is added to an existing line. A run of 2500 ms after a wait
// of 1000 ms gives " · 2.5s (+1.0s in line)"; without a wait the bracket is left out.
std::string goal_durations_text(uint64_t took_ms, uint64_t waited_ms)
{
    const bool ru = russian();
    std::string out = " \u00b7 " + one_decimal(took_ms) + (ru ? "с" : "s");
    if (waited_ms != 0)
        out += " (+" + one_decimal(waited_ms) + (ru ? "с в очереди)" : "s in line)");
    return out;
}

// Starts from turn and verdict, then adds the reason, the check's times and the next idea, each
// only when present.
std::string goal_turn_progress_line(const GoalTurnReport& report)
{
    const bool ru = russian();
    std::string word;
    switch (report.verdict) {
    case JudgeVerdict::Met: word = pick("met", "достигнута"); break;
    case JudgeVerdict::NotYet: word = pick("not yet", "ещё нет"); break;
    case JudgeVerdict::Impossible: word = pick("blocked", "заблокирована"); break;
    }
    std::string line = state::fill_placeholders(ru ? "цель · ход {} · {}" : "goal · turn {} · {}",
                                                {std::to_string(report.turn), word});
    if (!report.reason.empty()) {
        line += " \u2014 ";
        // The reason is stored in English and translated only for display, because the settlement
        // compares it with fixed texts.
        line += ru ? state::translate_message(true, report.reason) : std::string_view(report.reason);
    }
    if (report.check_run)
        line += goal_durations_text(report.check_run->run_ms, report.check_run->waited_ms);
    if (report.next_idea && !report.next_idea->empty()) {
        line += ru ? " · след.: " : " · next: ";
        // Sanitized as it is appended, since the idea is free text headed for a terminal.
        text::push_sanitized_text(*report.next_idea, line);
    }
    return line;
}

std::string goal_turn_notice_text(uint32_t turns_used, uint32_t ceiling)
{
    const bool ru = russian();
    // Names the turn about to start: 4 used of 10 gives "turn 5 of 10". Widened first, so the
    // largest uint32_t does not wrap to 0.
    const uint64_t turn = uint64_t{turns_used} + 1;
    std::string line = state::fill_placeholders(ru ? "\u25ce цель · ход {}" : "\u25ce goal \u00b7 turn {}",
                                                {std::to_string(turn)});
    if (ceiling != 0)
        line += state::fill_placeholders(ru ? " из {}" : " of {}", {std::to_string(ceiling)});
    return line;
}

std::string goal_wait_note_text(std::string_view failure, uint64_t seconds)
{
    // Only the first line of the failure is used, which keeps the note on one line.
    return state::fill_placeholders(russian() ? "\u25d0 цель ждёт · {} · повтор через {} с"
                                              : "\u25d0 goal waiting \u00b7 {} \u00b7 retry in {}s",
                                    {text_first_line(failure), std::to_string(seconds)});
}

std::string goal_first_turn_echo(std::string_view text, bool proof)
{
    std::string line = std::string("\u203a /") + (proof ? "prove" : "goal");
    // With no text the line ends after the command, without a trailing space.
    if (!text.empty()) {
        line += ' ';
        line += text;
    }
    return line;
}

// Reduces a text to one clipped line, or to an empty string when it says nothing, so callers need
// only test for empty.
std::string goal_outcome_text_clean(std::string_view text)
{
    const std::string line = text_first_line(text);
    if (line.empty() || !text_is_real_value(line))
        return {};
    // Catches the placeholder word with or without periods, such as "empty" or "empty."; the
    // comparison is case-sensitive.
    if (trailing_periods_removed(line) == "empty")
        return {};
    return safe_clipped(line);
}

// Fills the outcome from the best source at hand. Without a judge report only wanted is set, from
// the first line of the goal.
GoalOutcomeTexts goal_outcome_texts(const GoalState& goal, bool met)
{
    GoalOutcomeTexts out;
    const std::string wanted_goal = goal_outcome_text_clean(text_first_line(goal.request.text));
    out.wanted = wanted_goal;
    if (!goal.judge_report)
        return out;
    const std::string judged = goal_outcome_text_clean(goal.judge_report->text);
    const std::optional<GoalOutcomeTexts>& part = goal.judge_report->structured;
    // Without valid structured parts there is just one judged text, so the status decides its
    // place: done for a met goal, left for an unmet one.
    if (!part || !goal.judge_report->valid) {
        if (met)
            out.done = judged;
        else
            out.left = judged;
        return out;
    }
    if (!part->wanted.empty())
        out.wanted = part->wanted;
    out.gaps = part->gaps;
    if (met) {
        // An empty part falls back to the judged text, but only in the field that the status makes
        // the main one.
        out.done = part->done.empty() ? judged : part->done;
    } else {
        // No fallback here: for an unmet goal the judged text would describe what is left, not
        // what was done.
        out.done = part->done;
        out.left = part->left.empty() ? judged : part->left;
    }
    return out;
}

// Gives no lines for a running goal, as it has no outcome yet. A held goal without a judge report
// shows its stop reason in place of done and left.
std::vector<std::string> goal_report_lines(const GoalState& goal)
{
    std::vector<std::string> lines;
    if (goal.status.kind == GoalStatus::Kind::Running)
        return lines;
    const bool met = goal.status.kind == GoalStatus::Kind::Met;
    const GoalOutcomeTexts texts = goal_outcome_texts(goal, met);
    const bool ru = russian();
    lines.push_back(fill(ru ? "Хотелось: {}" : "Wanted: {}", texts.wanted));
    if (met) {
        lines.push_back(fill(ru ? "Достигнуто: {}" : "Achieved: {}", texts.done));
        // Deviations appear only for a met goal and only when there are some; the other lines are
        // added even if their text is empty.
        if (!texts.gaps.empty())
            lines.push_back(fill(ru ? "Отступления: {}" : "Deviations: {}", texts.gaps));
    } else if (!goal.judge_report) {
        // One line: a failure's text may run over several (a provider's body, a hint after it).
        const std::string why = text::join_unicode_words(goal_why_text(goal.status.reason.value_or(GoalStopReason{})));
        lines.push_back(fill(ru ? "Причина: {}" : "Reason: {}", safe_clipped(why)));
    } else {
        lines.push_back(fill(ru ? "Сделано: {}" : "Done: {}", texts.done));
        lines.push_back(fill(ru ? "Осталось: {}" : "Left: {}", texts.left));
    }
    return lines;
}

// Writes keys and values only, so the caller must have opened the object and must close it.
void goal_status_write_json(const GoalState& goal, json::JsonWriter& w)
{
    json::jsonw_key(w, "state");
    json::jsonw_string(w, goal_status_word(goal.status.kind));
    json::jsonw_key(w, "turn");
    json::jsonw_u64(w, goal.turns_done);
    json::jsonw_key(w, "ran_ms");
    json::jsonw_u64(w, goal.ran_ms);
    // Left out at zero, so a reader has to take a missing key as no time in the queue.
    if (goal.queued_ms != 0) {
        json::jsonw_key(w, "queued_ms");
        json::jsonw_u64(w, goal.queued_ms);
    }
    const bool held = goal.status.kind == GoalStatus::Kind::Paused || goal.status.kind == GoalStatus::Kind::Stopped;
    if (held) {
        const GoalStopReason why = goal.status.reason.value_or(GoalStopReason{});
        json::jsonw_key(w, "why");
        // The word identifies the kind for programs, while reason below carries the sentence for
        // people.
        json::jsonw_string(w, goal_stop_reason_word(why.kind));
        // Keeps the JSON the same whatever language the interface uses. This scope ends with the
        // block, which is why another one is opened below.
        state::LangEnglishOnlyScope english;
        json::jsonw_key(w, "reason");
        json::jsonw_string_bytes(w, goal_why_text(why));
    }
    // A running goal ends here, with no wanted, done, gaps or left keys.
    if (goal.status.kind == GoalStatus::Kind::Running)
        return;
    state::LangEnglishOnlyScope english;
    const GoalOutcomeTexts texts = goal_outcome_texts(goal, goal.status.kind == GoalStatus::Kind::Met);
    json::jsonw_key(w, "wanted");
    // Written even when empty, unlike the three optional keys after it.
    json::jsonw_string_bytes(w, texts.wanted);
    const auto optional_key = [&w](std::string_view key, const std::string& value) {
        if (value.empty())
            return;
        json::jsonw_key(w, key);
        json::jsonw_string_bytes(w, value);
    };
    optional_key("done", texts.done);
    optional_key("gaps", texts.gaps);
    optional_key("left", texts.left);
}

// An exit code wins over the timeout flag, so a run that has both is shown by its code. A run with
// neither counts as killed.
std::string run_end_text(const CommandRun& run)
{
    if (run.exit_code)
        return fill(russian() ? "код выхода {}" : "exit {}", std::to_string(*run.exit_code));
    if (run.timed_out)
        return pick("timed out", "время вышло");
    return pick("killed", "прервана");
}

// The scope must outlive the call, because run_end_text picks its language while it runs.
std::string run_end_text_english(const CommandRun& run)
{
    state::LangEnglishOnlyScope english;
    return run_end_text(run);
}

} // namespace quarnel::agent
