/*
 * Condenses session journals into short scored records of what the person asked and ruled, what
 * failed and was fixed, and which files were edited. session_harvest_next moves a cursor over the
 * candidates, and session_harvest_read passes each journal's messages and summaries to a
 * HarvestReader, which fills the record. The reader carries state from one message to the next
 * (error streaks, calls whose results are to be skipped), so records must arrive in journal order.
 * Quoted text goes through harvest_clip, which redacts, escapes and shortens it, before it enters
 * the record.
 */
#include "agent/memory/harvest.h"

#include "agent/journal/journal_line.h"
#include "agent/memory/journal_lines.h"
#include "agent/sessions/search/session_text.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarnel::agent {

namespace {

// Bounds the ids of calls still waiting for a result to be skipped; beyond it the oldest id is
// dropped.
constexpr size_t HARVEST_SKIP_IDS = 64;

void harvest_bump(uint32_t& counter)
{
    if (counter != std::numeric_limits<uint32_t>::max())
        ++counter;
}

bool harvest_starts_with_any(std::string_view text, std::span<const std::string_view> prefixes)
{
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

// Tests the first bytes only and minds case, so the caller must trim the text first.
bool harvest_is_note(std::string_view text)
{
    static constexpr std::array<std::string_view, 9> NOTES = {
        "[quarnel ", "[This came from another agent", "<ultra ", "<note ", "<checkpoint ",
        "<memory ", "<goal ", "<todo", "## Goal"};
    return harvest_starts_with_any(text, NOTES);
}

// The limit is in bytes, so Cyrillic text, at two bytes a letter, reaches it after about 250
// letters. Markers match anywhere in the text; the blank at the end of "never " keeps
// "nevertheless" from matching.
bool harvest_states_rule(std::string_view text)
{
    if (text.size() > 500)
        return false;
    static constexpr auto ENGLISH = text::pack_texts([] {
        return std::array<std::string_view, 7>{"remember ",   "never ", "always ",   "don't ever",
                                               "do not ever", "rule:",  "deprecated"};
    });
    const std::string ascii = text::ascii_lower(text);
    if (std::ranges::any_of(ENGLISH, [&](std::string_view marker) { return ascii.find(marker) != std::string::npos; }))
        return true;
    static constexpr auto RUSSIAN = text::pack_texts([] {
        return std::array<std::string_view, 15>{"запомни",    "не забудь",  "никогда не",   "всегда ",     "больше не ",
                                                "не трогай",  "не удаляй",  "не убивай",    "правило",     "учти ",
                                                "на будущее", "я же писал", "я же говорил", "я же просил", "напомни"};
    });
    // ASCII lowering leaves Cyrillic capitals as they are, so these markers need the Unicode form,
    // made only when no English marker was found.
    const std::string lower = text::unicode_lowercase(text::utf8_lossy(text));
    return std::ranges::any_of(RUSSIAN, [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// A failed result: the error flag, or an exit code other than 0 named in its last 120 bytes.
bool harvest_result_failed(const ai::ToolResultBlock& result)
{
    if (result.is_error)
        return true;
    const std::string_view content = result.content;
    size_t from = content.size() > 120 ? content.size() - 120 : 0;
    // The cut may fall inside a multibyte character; moving forward lets the tail begin with a
    // whole one. For 300 bytes of ASCII it begins at 180.
    while (from < content.size() && !text::utf8_is_char_boundary(content, from))
        ++from;
    const std::string_view tail = content.substr(from);
    return tail.find("exit code ") != std::string_view::npos && tail.find("exit code 0") == std::string_view::npos;
}

// The goal line of an answer that reports one, or none.
std::optional<std::string_view> harvest_goal_line(std::string_view text)
{
    // The first plain line is kept only in case no filled RESULT: line follows. "Done.", "GOAL:
    // done", "RESULT: tests pass" on three lines gives "tests pass"; without the last line it
    // gives "Done.". The view points into `text`.
    std::optional<std::string_view> fallback;
    size_t start = 0;
    // `<=` lets the empty line after a final newline be visited; start then becomes size + 1 and
    // the loop ends.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text::trim_unicode_white_space(text.substr(start, end - start));
        if (line.starts_with("RESULT:")) {
            const std::string_view rest = text::trim_unicode_white_space(line.substr(7));
            if (!rest.empty())
                return rest;
        } else if (!fallback && !line.empty() && !line.starts_with("GOAL:")) {
            fallback = line;
        }
        start = end + 1;
    }
    return fallback;
}

// The string value of the last top-level `path` member of a JSON object, or none.
std::optional<std::string> harvest_last_path(std::string_view arguments)
{
    json::JsonReader reader(arguments);
    std::optional<std::string> path;
    const json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) {
        if (!json::json_key_equals(key, "path"))
            return json::json_skip_value(reader);
        if (reader.peek() != '"') {
            // A later `path` that is not a string cancels an earlier one: {"path":"a","path":1}
            // gives none.
            path.reset();
            return json::json_skip_value(reader);
        }
        json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
        if (!raw)
            return json::JsonResult<void>(std::unexpected(raw.error()));
        path = json::json_raw_text(*raw);
        return json::JsonResult<void>{};
    });
    // Malformed JSON gives none even if a path was read before the error.
    if (!walked)
        return std::nullopt;
    return path;
}

// "- " items of the decision sections of a compaction summary, joined.
std::string harvest_summary_points(std::string_view text)
{
    std::string joined;
    bool on = false;
    size_t items = 0;
    size_t start = 0;
    while (start <= text.size() && items < 4) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text::trim_unicode_white_space(text.substr(start, end - start));
        start = end + 1;
        // Any "## " heading switches collecting on or off by its title. A "### " line does not
        // match, so a subheading leaves the section as it was.
        if (line.starts_with("## ")) {
            const std::string_view title = text::trim_unicode_white_space(line.substr(3));
            on = title == "Decisions" || title == "Constraints" || title == "Rejected Approaches";
            continue;
        }
        if (!on || !line.starts_with("- "))
            continue;
        // Repeated dashes are stripped, so "- - x" gives "x". A lone "- " was already trimmed to
        // "-" and does not count as an item.
        std::string_view item = line;
        while (item.starts_with("- "))
            item.remove_prefix(2);
        if (!joined.empty())
            joined += "; ";
        joined += text::trim_unicode_white_space(item);
        ++items;
    }
    return joined;
}

// Holds references to the record and the secrets, so both must outlive it. One reader serves one
// journal, as its streak and skip state are not reset between journals.
class HarvestReader {
public:
    HarvestReader(SessionHarvest& record, std::span<const std::string> secrets) : m_record(record), m_secrets(secrets)
    {}

    // False: a memory pass's own session, the journal yields nothing.
    bool take(const SessionRecord& record)
    {
        if (const auto* summary = std::get_if<SummaryRecord>(&record.body)) {
            take_summary(summary->text);
            return true;
        }
        const auto* message = std::get_if<ai::ChatMessage>(&record.body);
        if (!message)
            return true;
        if (message->role == ai::Role::User) {
            // Only the first user message is tested for a pass title, so a later message quoting
            // such a title does not discard the session.
            if (!m_seen_user) {
                m_seen_user = true;
                for (const ai::ContentBlock& block : message->blocks)
                    if (const auto* text = std::get_if<ai::TextBlock>(&block))
                        if (memory_pass_title(text::trim_unicode_white_space(text->text)))
                            return false;
            }
            take_user(*message);
        } else {
            take_assistant(*message);
        }
        return true;
    }

private:
    std::string clip(std::string_view text, size_t limit) const { return harvest_clip(text, m_secrets, limit); }

    void take_user(const ai::ChatMessage& message)
    {
        // Text that follows a tool result in the same message is not taken as the person's words;
        // text before the first result is.
        bool after_result = false;
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                after_result = true;
                take_result(*result);
                continue;
            }
            const auto* text_block = std::get_if<ai::TextBlock>(&block);
            if (!text_block || after_result)
                continue;
            const std::string_view text = text::trim_unicode_white_space(text_block->text);
            if (text.empty() || harvest_is_note(text))
                continue;
            // The size check keeps the first two prompts. Without it harvest_list_push would drop
            // the oldest and leave the last two, as it does for rules.
            if (m_record.prompts.size() < 2)
                harvest_list_push(m_record.prompts, clip(text, 130), 2);
            // The rule test sees the whole text, so a marker beyond the 180 characters kept still
            // counts.
            if (harvest_states_rule(text))
                harvest_list_push(m_record.rules, clip(text, 180), 3);
        }
    }

    void take_result(const ai::ToolResultBlock& result)
    {
        // Results of the calls noted in take_call neither add to the error streak nor end it. The
        // id is removed once its result has come.
        if (const auto skip = std::ranges::find(m_skip_ids, result.tool_use_id); skip != m_skip_ids.end()) {
            m_skip_ids.erase(skip);
            return;
        }
        if (result.content.size() >= 20 && result.content.starts_with("The person answered:"))
            harvest_list_push(m_record.decisions, clip(result.content, 240), 2);
        if (harvest_result_failed(result)) {
            harvest_bump(m_failures);
            // From the third failure in a row the newest error is kept. The next success marks the
            // streak as ended but keeps the error text, which take_answer then pairs with the
            // explanation. Two failures and a success leave no trace.
            if (m_failures >= 3)
                m_last_error = clip(result.content, 110);
            return;
        }
        if (m_failures > 2 && !m_last_error.empty())
            m_streak_ended = true;
        m_failures = 0;
    }

    void take_assistant(const ai::ChatMessage& message)
    {
        for (const ai::ContentBlock& block : message.blocks) {
            if (const auto* text_block = std::get_if<ai::TextBlock>(&block))
                take_answer(text_block->text);
            else if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
                take_call(*use);
        }
    }

    void take_answer(std::string_view whole)
    {
        // When the tag is absent, find gives npos and min turns that into the whole length;
        // otherwise the text is cut before the tag.
        const std::string_view text =
            text::trim_unicode_white_space(whole.substr(0, std::min(whole.find("<quarnel-follow-ups>"), whole.size())));
        // A blank answer leaves an ended streak waiting for the next answer that has text.
        if (text.empty())
            return;
        if (m_streak_ended) {
            m_streak_ended = false;
            harvest_list_push(m_record.pitfalls, "err `" + m_last_error + "` -> fix: " + clip(text, 110), 2);
            m_last_error.clear();
        }
        // Either marker may stand anywhere in the answer; harvest_goal_line then picks the line to
        // keep.
        if (text.find("GOAL: done") != std::string_view::npos || text.find("RESULT:") != std::string_view::npos)
            if (const std::optional<std::string_view> line = harvest_goal_line(text))
                harvest_list_push(m_record.goals, clip(*line, 220), 2);
        // Overwritten by each answer with text, so the last one in the journal remains.
        m_record.outcome = clip(text, 220);
    }

    void take_call(const ai::ToolUseBlock& use)
    {
        const std::string_view name = use.name;
        if (name == "edit" || name == "write") {
            // Counted when the call is made, so edits that fail or name no path count as well.
            harvest_bump(m_record.edits);
            if (const std::optional<std::string> path = harvest_last_path(use.arguments)) {
                const std::string_view trimmed = text::trim_unicode_white_space(*path);
                if (trimmed.empty())
                    return;
                std::string clipped = clip(trimmed, 120);
                // The spec list gets a copy first, because the push into `edited` moves the string
                // away.
                if (clipped.find(".quarnel/deep/") != std::string::npos && clipped.ends_with(".md"))
                    harvest_list_push(m_record.deep_specs, clipped, 3);
                harvest_list_push(m_record.edited, std::move(clipped), 8);
            }
        } else if (name == "bash" || name == "ssh_run") {
            harvest_bump(m_record.commands);
        } else if (name == "memory_write") {
            harvest_bump(m_record.writes);
        } else if (name == "read" || name == "web_fetch" || name == "web_search" || name == "mcp_call") {
            // A result whose id was dropped here is later treated like that of any other tool and
            // can affect the error streak.
            if (m_skip_ids.size() >= HARVEST_SKIP_IDS)
                m_skip_ids.erase(m_skip_ids.begin());
            m_skip_ids.push_back(use.id);
        }
    }

    void take_summary(std::string_view text)
    {
        const std::string points = harvest_summary_points(text);
        if (points.empty())
            return;
        std::string clipped = clip(points, 360);
        if (clipped.empty())
            return;
        // Keeps the latest two summaries. Unlike harvest_list_push, this lets equal ones stand
        // side by side.
        if (m_record.pre_compact.size() >= 2)
            m_record.pre_compact.erase(m_record.pre_compact.begin());
        m_record.pre_compact.push_back(std::move(clipped));
    }

    SessionHarvest& m_record;
    std::span<const std::string> m_secrets;
    std::vector<std::string> m_skip_ids;
    uint32_t m_failures = 0;
    std::string m_last_error;
    bool m_streak_ended = false;
    bool m_seen_user = false;
};

// Sessions that made no memory_write call get a bonus. One rule, one goal and 4 edits give 120 +
// 60 + 12 = 192, plus 250 for the rule or goal, so 442; two commands more make 6 actions, and the
// bonus is 400 instead. Edits add at most 60.
uint32_t harvest_score(const SessionHarvest& r)
{
    uint64_t score = 120 * r.rules.size() + 90 * r.decisions.size() + 100 * r.pitfalls.size() +
                     80 * r.pre_compact.size() + 60 * r.goals.size() + 70 * r.deep_specs.size() +
                     3 * uint64_t(std::min<uint32_t>(r.edits, 20));
    if (r.writes == 0) {
        // Widened before adding, because both counters can stand at the 32-bit maximum and their
        // sum would wrap.
        if (uint64_t(r.edits) + r.commands > 5)
            score += 400;
        else if (!r.rules.empty() || !r.goals.empty())
            score += 250;
    }
    return uint32_t(std::min<uint64_t>(score, std::numeric_limits<uint32_t>::max()));
}

std::string harvest_journal_stem(const std::filesystem::path& path)
{
    // An empty stem or one that is not valid UTF-8 is replaced, so the record's name is always
    // valid text.
    const std::string stem = path.stem().string();
    if (stem.empty() || !text::utf8_is_valid(stem))
        return "session";
    return stem;
}

} // namespace

// Compares the start of the text only; the caller trims it first.
bool memory_pass_title(std::string_view text)
{
    return text.starts_with("[quarnel memory auto-dream]") || text.starts_with("[quarnel memory harvest]") ||
           text.starts_with("[quarnel memory dream]");
}

std::optional<SessionHarvest> session_harvest_read(const JournalCandidate& candidate,
                                                   std::span<const std::string> secrets)
{
    SessionHarvest record;
    record.name = harvest_journal_stem(candidate.path);
    record.time = candidate.time;
    HarvestReader reader(record, secrets);
    bool own_pass = false;
    const bool opened = journal_lines_each(candidate.path, 8192, JOURNAL_LINE_MAX, [&](std::string_view line) {
        JournalLineResult<SessionRecord> parsed = session_parse_journal_line(line);
        // A line that cannot be parsed is passed over, so one damaged line does not cost the whole
        // journal.
        if (!parsed)
            return true;
        if (parsed->kind != SessionRecordKind::Message && parsed->kind != SessionRecordKind::Summary)
            return true;
        // own_pass holds the verdict on the latest record only, so the walk has to end on this
        // false for the verdict to last.
        own_pass = !reader.take(*parsed);
        return !own_pass;
    });
    if (!opened || own_pass)
        return std::nullopt;
    // Counters alone do not make a record: a session with nothing but commands gives none.
    // deep_specs needs no test, since each path put there goes into `edited` too.
    if (record.prompts.empty() && record.rules.empty() && record.decisions.empty() && record.goals.empty() &&
        record.pitfalls.empty() && record.pre_compact.empty() && record.edited.empty() && record.outcome.empty())
        return std::nullopt;
    record.score = harvest_score(record);
    return record;
}

// `limit` bounds the journals tried over all calls with this cursor, including those that gave
// nothing. None therefore means either that the candidates ran out or that the limit was reached.
std::optional<SessionHarvest> session_harvest_next(HarvestCursor& cursor, size_t limit,
                                                   std::span<const std::string> secrets)
{
    while (cursor.next < cursor.candidates.size() && cursor.opened < limit) {
        // The cursor moves on before the read, so a journal that gives nothing is not tried again.
        const JournalCandidate& candidate = cursor.candidates[cursor.next++];
        ++cursor.opened;
        if (std::optional<SessionHarvest> record = session_harvest_read(candidate, secrets))
            return record;
    }
    return std::nullopt;
}

// "</Untrusted_Data>" becomes "&lt;/Untrusted_Data>": the search runs on a lowercase copy while
// the output keeps the original letters. This needs ascii_lower to keep the length, as offsets
// found in the copy are used on the text.
std::string untrusted_data_escape(std::string_view text)
{
    static constexpr std::string_view CLOSER = "</untrusted_data";
    const std::string lower = text::ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found = lower.find(CLOSER); found != std::string::npos; found = lower.find(CLOSER, at)) {
        out.append(text.substr(at, found - at));
        out += "&lt;";
        out.append(text.substr(found + 1, CLOSER.size() - 1));
        at = found + CLOSER.size();
    }
    out.append(text.substr(at));
    return out;
}

// Redaction covers the whole text before any shortening, since a cut through a secret would leave
// a part that no longer matches. Escaping also precedes the cut, so the added characters count
// towards the limit.
std::string harvest_clip(std::string_view text, std::span<const std::string> secrets, size_t limit)
{
    std::string redacted(text);
    for (const std::string& secret : secrets) {
        // An empty secret would be found at the same position again and again, and the loop would
        // not end.
        if (secret.empty())
            continue;
        std::string replaced;
        size_t at = 0;
        for (size_t found = redacted.find(secret); found != std::string::npos; found = redacted.find(secret, at)) {
            replaced.append(redacted, at, found - at);
            replaced += "[REDACTED]";
            at = found + secret.size();
        }
        replaced.append(redacted, at);
        redacted = std::move(replaced);
    }
    const std::vector<std::string> secret_list(secrets.begin(), secrets.end());
    // If the check still finds a secret after the replacements, the whole text gives way to the
    // marker.
    if (session_text_has_secret(secret_list, redacted))
        redacted = "[redacted]";
    const std::string escaped = untrusted_data_escape(text::utf8_lossy(redacted));

    std::string out;
    size_t written = 0;
    bool pending_blank = false;
    bool cut = false;
    // The limit counts characters, not bytes. White space is held back as one pending blank and
    // written only before a further character, so runs collapse and leading blanks vanish.
    for (size_t pos = 0; pos < escaped.size();) {
        const text::Utf8Step step = text::utf8_decode_at(escaped, pos);
        // A step of length 0 still moves one byte on, or the loop would not end.
        const size_t length = step.length == 0 ? 1 : step.length;
        if (text::is_unicode_white_space(step.code_point)) {
            pending_blank = written > 0;
            pos += length;
            continue;
        }
        // A pending blank and the character after it must fit together. With limit 3, "ab  cd"
        // stops at "c" (2 + 2 > 3) and gives "ab …"; with limit 2 it gives "ab…". The mark comes
        // on top of the limit.
        const size_t needed = pending_blank ? 2 : 1;
        if (written + needed > limit) {
            cut = true;
            break;
        }
        if (pending_blank) {
            out.push_back(' ');
            ++written;
            pending_blank = false;
        }
        out.append(escaped, pos, length);
        ++written;
        pos += length;
    }
    // A collapsed blank that would follow at the limit counts as a further character too.
    if (!cut && pending_blank && written >= limit)
        cut = true;
    if (cut) {
        // When only the blank fit, it is written before the mark.
        if (pending_blank && written < limit)
            out.push_back(' ');
        out += "…";
    }
    return std::string(text::trim_unicode_white_space(out));
}

// A repeated text is ignored and keeps its old place. With cap 2, pushing c onto a, b leaves b, c,
// while pushing a changes nothing. A cap of 0 still keeps the newest text.
void harvest_list_push(std::vector<std::string>& list, std::string text, size_t cap)
{
    if (text.empty() || std::ranges::find(list, text) != list.end())
        return;
    while (!list.empty() && list.size() >= cap)
        list.erase(list.begin());
    list.push_back(std::move(text));
}

} // namespace quarnel::agent
