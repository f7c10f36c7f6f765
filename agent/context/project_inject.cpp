#include "agent/context/project_inject.h"

#include <variant>

namespace quarnel::agent {

std::optional<std::string_view> history_find_inject_update(std::span<const ai::ChatMessage> history)
{
    for (size_t m = history.size(); m-- > 0;) {
        const auto& blocks = history[m].blocks;
        for (size_t b = blocks.size(); b-- > 0;)
            if (const auto* text = std::get_if<ai::TextBlock>(&blocks[b]); text && text->text.starts_with(PROJECT_INJECT_OPEN))
                return std::string_view(text->text);
    }
    return std::nullopt;
}

std::optional<std::string> inject_scope_read(std::string_view block)
{
    constexpr std::string_view ATTRIBUTE = "scope=\"";
    const std::string_view line = block.substr(0, block.find('\n'));
    size_t at = line.find(ATTRIBUTE);
    while (at != std::string_view::npos && at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t')
        at = line.find(ATTRIBUTE, at + 1);
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    const size_t start = at + ATTRIBUTE.size();
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view raw = line.substr(start, end - start);

    struct Entity {
        std::string_view name;
        char value;
    };
    constexpr Entity ENTITIES[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string value;
    value.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        bool decoded = false;
        if (raw[i] == '&')
            for (const Entity& entity : ENTITIES)
                if (raw.substr(i).starts_with(entity.name)) {
                    value += entity.value;
                    i += entity.name.size();
                    decoded = true;
                    break;
                }
        if (!decoded)
            value += raw[i++];
    }
    return value;
}

} // namespace quarnel::agent
