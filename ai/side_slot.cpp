#include "ai/side_slot.h"

#include "ai/amounts.h"
#include "text/white_space.h"

namespace quarnel::ai {

void btw_escape_text(std::string& out, std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] != '<')
            continue;
        const std::string_view rest = text.substr(i + 1);
        if (rest.starts_with('/') || rest.starts_with("btw"))
            out.push_back('\\');
    }
}

std::optional<std::pair<std::string_view, std::string_view>> btw_split_block(std::string_view message)
{
    if (!message.starts_with(BTW_BLOCK_HEADER))
        return std::nullopt;
    constexpr std::string_view CLOSE_LINE = "\n</btw>";
    const size_t close = message.find(CLOSE_LINE, BTW_BLOCK_HEADER.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    const size_t end = close + CLOSE_LINE.size();
    return std::pair{message.substr(0, end), text::trim_unicode_white_space(message.substr(end))};
}

void side_slot_answer(SideSlot& slot, std::string text)
{
    std::optional<SideRequest> dropped;
    {
        const std::lock_guard lock(slot.mutex);
        ++slot.answer_count;
        dropped = std::exchange(slot.pending, std::nullopt);
        slot.answer = std::move(text);
    }
    // The dropped request's shared parts are released outside the lock, so a listener's own
    // clean-up never runs under it.
    dropped.reset();
    slot.wake.fetch_add(1);
    slot.wake.notify_all();
}

std::optional<std::string> side_slot_take(SideSlot& slot)
{
    std::optional<SideRequest> taken;
    {
        const std::lock_guard lock(slot.mutex);
        // A request that carries a question stays: its asker sleeps until the answer comes, and
        // taking the request would leave it asleep for good.
        if (!slot.pending || !slot.pending->question.empty())
            return std::nullopt;
        taken = std::exchange(slot.pending, std::nullopt);
    }
    if (!taken->text || taken->text.use_count() != 1)
        return std::nullopt;
    return std::move(*taken->text);
}

} // namespace quarnel::ai
