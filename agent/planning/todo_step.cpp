#include "agent/planning/todo_step.h"

#include "text/ascii.h"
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
    static constexpr Synonym WORDS[] = {
        {"todo", TodoState::Todo},       {"pending", TodoState::Todo},      {"not_started", TodoState::Todo},
        {"doing", TodoState::Doing},     {"active", TodoState::Doing},      {"in_progress", TodoState::Doing},
        {"done", TodoState::Done},       {"complete", TodoState::Done},     {"completed", TodoState::Done},
        {"blocked", TodoState::Blocked}, {"waiting", TodoState::Blocked},   {"on_hold", TodoState::Blocked},
    };
    const std::string_view trimmed = text::trim_unicode_white_space(word);
    for (const Synonym& synonym : WORDS)
        if (text::ascii_equal_nocase(trimmed, synonym.word))
            return synonym.state;
    return std::nullopt;
}

std::string todo_text_clean(std::string_view raw)
{
    std::string out;
    size_t chars = 0;
    bool blank_due = false;
    for (size_t pos = 0; pos < raw.size() && chars < TODO_TEXT_MAX_CHARS;) {
        const text::Utf8Step step = text::utf8_decode_at(raw, pos);
        pos += step.length;
        const char32_t cp = step.valid ? step.code_point : text::REPLACEMENT_CHARACTER;
        if (text::is_unicode_white_space(cp)) {
            blank_due = !out.empty();
            continue;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            continue;
        if (blank_due) {
            out.push_back(' ');
            blank_due = false;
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

uint32_t todo_id_allocate(std::vector<uint32_t>& used, uint32_t& next_free)
{
    uint32_t id = 9999;
    if (next_free < 10000) {
        id = next_free++;
    } else {
        for (uint32_t candidate = 1; candidate <= 9998; ++candidate)
            if (std::find(used.begin(), used.end(), candidate) == used.end()) {
                id = candidate;
                break;
            }
    }
    used.push_back(id);
    return id;
}

void todo_after_dedup(std::vector<uint32_t>& after)
{
    std::vector<uint32_t> kept;
    for (const uint32_t id : after)
        if (std::find(kept.begin(), kept.end(), id) == kept.end())
            kept.push_back(id);
    after = std::move(kept);
}

} // namespace quarnel::agent
