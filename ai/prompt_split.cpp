#include "ai/prompt_split.h"

#include "ai/http/message.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

namespace quarnel::ai {

namespace {

constexpr auto FIXED_MARKERS = text::pack_texts([] {
    return std::to_array<std::string_view>({"\n\n# /", "\n\n# Skills\n", "\n\n<env>\n"});
});
constexpr std::string_view HEADING = "\n\n# ";

// "C:\", "c:/" or "\\" at the start of a heading's text.
bool starts_with_windows_path(std::string_view text)
{
    if (text.starts_with("\\\\"))
        return true;
    return text.size() >= 3 && text::is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

size_t first_windows_path_heading(std::string_view prompt)
{
    for (size_t at = prompt.find(HEADING); at != std::string_view::npos; at = prompt.find(HEADING, at + 1))
        if (starts_with_windows_path(prompt.substr(at + HEADING.size())))
            return at;
    return std::string_view::npos;
}

bool counts(std::string_view prompt, size_t at)
{
    return at != std::string_view::npos && at != 0 && !text::trim_unicode_white_space(prompt.substr(0, at)).empty();
}

} // namespace

PromptSplit system_prompt_split(std::string_view prompt, std::string_view provider)
{
    if (prompt.empty() || (provider != "codex" && provider != "openai"))
        return {prompt, std::nullopt};
    size_t split = std::string_view::npos;
    const auto consider = [&](size_t at) {
        if (counts(prompt, at) && at < split)
            split = at;
    };
    for (const auto marker : FIXED_MARKERS)
        consider(prompt.find(marker));
    consider(first_windows_path_heading(prompt));
    if (split == std::string_view::npos)
        return {prompt, std::nullopt};
    return {prompt.substr(0, split), prompt.substr(split + 2)};
}

std::string request_body_with_continuation_token(std::string_view body, std::string_view token)
{
    // Trailing white space would hide the closing brace, and an empty object takes no
    // comma; either way the result would no longer be JSON.
    std::string_view kept = body;
    size_t end = kept.size();
    while (end > 0 && json::json_is_whitespace(kept[end - 1]))
        --end;
    if (end > 0 && kept[end - 1] == '}') {
        kept = kept.substr(0, end - 1);
        while (!kept.empty() && json::json_is_whitespace(kept.back()))
            kept.remove_suffix(1);
    }
    json::JsonWriter w;
    w.buffer.reserve(kept.size() + token.size() + 24);
    w.buffer.append(kept);
    if (!kept.empty() && kept.back() != '{')
        w.buffer.push_back(',');
    jsonw_key(w, "continuationToken");
    jsonw_string_bytes(w, token);
    w.buffer.push_back('}');
    return std::move(w.buffer);
}

bool openai_model_has_extended_cache(std::string_view model)
{
    static constexpr auto MODELS = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"gpt-5", "gpt-5.1", "gpt-5.2", "gpt-5.4", "gpt-5.5", "gpt-4.1", "gpt-5.5-pro", "gpt-5.1-chat-latest"});
    });
    const size_t slash = model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    for (const auto name : MODELS)
        if (last == name)
            return true;
    return false;
}

} // namespace quarnel::ai
