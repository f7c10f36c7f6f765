#include "agent/planning/todo_step.h"

#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

std::string_view todo_state_word(TodoState state)
{
    switch (state) {
    case TodoState::Todo: return "todo";
    case TodoState::Doing: return "doing";
    case TodoState::Done: return "done";
    case TodoState::Blocked: return "blocked";
    }
    return "todo";
}

std::optional<TodoState> todo_state_parse(std::string_view word)
{
    struct Synonym {
        std::string_view word;
        TodoState state;
    };
    static constexpr auto each_words_text = [](auto& row, auto&& text) { text(row.word); };
    static constexpr auto WORDS_PACKED = text::pack_rows(
        [] {
            return std::to_array<Synonym>({
                {"todo", TodoState::Todo},
                {"pending", TodoState::Todo},
                {"not_started", TodoState::Todo},
                {"doing", TodoState::Doing},
                {"active", TodoState::Doing},
                {"in_progress", TodoState::Doing},
                {"in-progress", TodoState::Doing},
                {"done", TodoState::Done},
                {"complete", TodoState::Done},
                {"completed", TodoState::Done},
                {"blocked", TodoState::Blocked},
                {"waiting", TodoState::Blocked},
                {"on_hold", TodoState::Blocked},
            });
        },
        each_words_text);
    static constexpr text::RowsView<text::packed_rows<WORDS_PACKED, decltype(each_words_text)>> WORDS{};
    const std::string_view trimmed = text::trim_unicode_white_space(word);
    // Case and outer white space are ignored, but the rest must match a row in full: " In_Progress
    // " is doing, "in progress" is none.
    for (const Synonym& synonym : WORDS)
        if (text::ascii_equal_nocase(trimmed, synonym.word))
            return synonym.state;
    return std::nullopt;
}

std::string todo_text_normalize(std::string_view raw)
{
    std::string out;
    size_t chars = 0;
    bool blank_due = false;
    for (size_t pos = 0; pos < raw.size() && chars < TODO_TEXT_MAX_CHARS;) {
        const text::Utf8Step step = text::utf8_decode_at(raw, pos);
        pos += step.length;
        const char32_t cp = step.valid ? step.code_point : text::REPLACEMENT_CHARACTER;
        // White space is tested before control characters because tab and newline are both; the
        // other way round "a\nb" would become "ab" and not "a b". A blank is only noted here and
        // written before the next visible character, so runs collapse and leading ones vanish.
        if (text::is_unicode_white_space(cp)) {
            blank_due = !out.empty();
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            continue;
        if (blank_due) {
            out.push_back(' ');
            blank_due = false;
            // The limit counts code points, not bytes, and the joining blank counts as one. If it
            // takes the last place, the loop stops and the trim below removes it.
            if (++chars == TODO_TEXT_MAX_CHARS)
                break;
        }
        text::utf8_push(out, cp);
        ++chars;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

uint32_t todo_id_take(std::vector<uint32_t>& used, uint32_t& next_free)
{
    const auto in_use = [&](uint32_t id) { return std::find(used.begin(), used.end(), id) != used.end(); };
    // 9999 is the fallback left once 1 to 9998 are taken. Otherwise next_free is used if it can
    // be, or else the lowest free number: with 1, 2 and 9999 used and next_free at 10000, the
    // result is 3 and next_free becomes 4.
    uint32_t id = 9999;
    if (next_free < 10000 && !in_use(next_free)) {
        id = next_free;
    } else {
        for (uint32_t candidate = 1; candidate <= 9998; ++candidate)
            if (!in_use(candidate)) {
                id = candidate;
                break;
            }
    }
    used.push_back(id);
    next_free = id + 1;
    return id;
}

uint32_t todo_id_start(const std::vector<uint32_t>& used, uint32_t next_id)
{
    uint32_t largest = 0;
    for (const uint32_t id : used)
        if (id <= 9999)
            largest = std::max(largest, id);
    return std::max({next_id, largest + 1, 1u});
}

void todo_after_dedupe(std::vector<uint32_t>& after)
{
    std::vector<uint32_t> kept;
    // The first of equal numbers stays in its place: 3, 1, 3 becomes 3, 1.
    for (const uint32_t id : after)
        if (std::find(kept.begin(), kept.end(), id) == kept.end())
            kept.push_back(id);
    after = std::move(kept);
}

std::vector<uint32_t> numbers_in_text(std::string_view text)
{
    std::vector<uint32_t> numbers;
    for (size_t at = 0; at < text.size();) {
        if (!(text[at] >= '0' && text[at] <= '9')) {
            ++at;
            continue;
        }
        uint64_t value = 0;
        for (; at < text.size() && (text[at] >= '0' && text[at] <= '9'); ++at)
            value = std::min<uint64_t>(value * 10 + uint64_t(text[at] - '0'), UINT32_MAX);
        numbers.push_back(uint32_t(value));
    }
    return numbers;
}

void todo_id_ranges(std::string& out, const std::vector<uint32_t>& ids)
{
    for (size_t at = 0; at < ids.size();) {
        size_t end = at + 1;
        // Only neighbours that rise by one join, so ids need to be ascending to be shortened. The
        // UINT32_MAX test stops the sum from wrapping and joining it to a 0. For 1, 2, 3, 5, 7, 8
        // the output is "#1-#3, #5, #7, #8".
        while (end < ids.size() && ids[end - 1] != UINT32_MAX && ids[end] == ids[end - 1] + 1)
            ++end;
        if (at > 0)
            out += ", ";
        out += "#" + std::to_string(ids[at]);
        if (end - at == 2)
            out += ", #" + std::to_string(ids[at + 1]);
        else if (end - at > 2)
            out += "-#" + std::to_string(ids[end - 1]);
        at = end;
    }
}

void todo_quoted_texts(std::string& out, const std::vector<std::string>& texts)
{
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += "\u00ab" + texts[i] + "\u00bb";
    }
}

void todo_existing_note(std::string& out, const std::vector<uint32_t>& ids)
{
    if (ids.empty()) {
        out += " (the list is empty)";
        return;
    }
    out += " (existing: ";
    todo_id_ranges(out, ids);
    out += ")";
}

std::optional<std::vector<uint32_t>> todo_find_wait_loop(const std::vector<TodoStep>& steps)
{
    enum : uint8_t { Unseen, OnPath, Finished };
    std::vector<uint8_t> mark(steps.size(), Unseen);
    std::vector<size_t> path;
    const auto position_of = [&](uint32_t id) -> std::optional<size_t> {
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].id == id)
                return i;
        return std::nullopt;
    };
    // Each step is entered once (its mark leaves Unseen), so the walk is bounded by the list.
    const auto visit = [&](auto& self, size_t at) -> std::optional<std::vector<uint32_t>> {
        if (mark[at] == Finished)
            return std::nullopt;
        if (mark[at] == OnPath) {
            std::vector<uint32_t> loop;
            // The path may have led into the loop from outside, so the result starts at the
            // repeated step. If 1 waits for 2, 2 for 3 and 3 for 2, it is 2, 3, 2; a step waiting
            // for itself gives its number twice.
            const auto from = std::find(path.begin(), path.end(), at);
            for (auto it = from; it != path.end(); ++it)
                loop.push_back(steps[*it].id);
            loop.push_back(steps[at].id);
            return loop;
        }
        mark[at] = OnPath;
        path.push_back(at);
        // Waits on numbers not in the list are passed over, as they cannot close a loop.
        for (const uint32_t id : steps[at].after)
            if (const std::optional<size_t> next = position_of(id))
                if (std::optional<std::vector<uint32_t>> loop = self(self, *next))
                    return loop;
        // Leaving the path before being marked Finished lets two steps wait for the same third one
        // without that being taken for a loop.
        path.pop_back();
        mark[at] = Finished;
        return std::nullopt;
    };
    for (size_t i = 0; i < steps.size(); ++i)
        if (mark[i] == Unseen)
            if (std::optional<std::vector<uint32_t>> loop = visit(visit, i))
                return loop;
    return std::nullopt;
}

bool todo_steps_equal(const std::vector<TodoStep>& a, const std::vector<TodoStep>& b) { return a == b; }

std::vector<uint32_t> todo_dropped_open(const std::vector<TodoStep>& before, const std::vector<TodoStep>& after)
{
    std::vector<uint32_t> dropped;
    for (const TodoStep& step : before) {
        if (step.state != TodoState::Todo && step.state != TodoState::Doing)
            continue;
        // Steps are compared by number alone, so one that was reworded or changed state is still
        // kept. Done and blocked steps may go without being listed.
        const bool kept =
            std::any_of(after.begin(), after.end(), [&](const TodoStep& other) { return other.id == step.id; });
        if (!kept)
            dropped.push_back(step.id);
    }
    return dropped;
}

} // namespace quarnel::agent
