#include "state/lang/phrases.h"

#include "state/lang/lang.h"

#include <string>

namespace quarnel::state {

PhrasePair lang_pair_table_entry(const PhrasePairTable& table, size_t i) {
    const uint32_t* off = table.offsets;
    return {std::string_view(table.blob + off[2 * i], off[2 * i + 1] - off[2 * i]),
            std::string_view(table.blob + off[2 * i + 1], off[2 * i + 2] - off[2 * i + 1])};
}

namespace {

// Every occurrence of `from` in `text` replaced by `to`, scanning left to right.
std::string phrase_replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

} // namespace

text::MaybeOwnedText replace_phrases(const PhrasePairTable& table, std::string_view text) {
    std::string current;
    bool changed = false;
    for (size_t i = 0; i < table.count; ++i) {
        PhrasePair pair = lang_pair_table_entry(table, i);
        std::string_view now = changed ? std::string_view(current) : text;
        // An empty phrase occurs everywhere and means nothing.
        if (pair.english.empty() || now.find(pair.english) == std::string_view::npos) continue;
        current = phrase_replace_all(now, pair.english, pair.russian);
        changed = true;
    }
    if (!changed) return text::MaybeOwnedText(text);
    return text::MaybeOwnedText(std::move(current));
}

text::MaybeOwnedText translate_claude_update_message(bool translate, std::string_view text) {
    if (!translate) return text::MaybeOwnedText(text);
    return replace_phrases(CLAUDE_UPDATE_PHRASES, text);
}

text::MaybeOwnedText translate_claude_update_message_ui(std::string_view text) {
    return translate_claude_update_message(lang_translates_now(), text);
}

} // namespace quarnel::state
