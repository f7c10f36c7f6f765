#include "turn/run/attempt_steps.h"

#include "agent/context/overflow_words.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quarnel::turn {

namespace {

constexpr std::string_view MEMORY_OPEN = "<memory from=\"quarnel\">";
constexpr std::string_view MEMORY_CLOSE = "</memory>";

bool is_memory_recall(const ai::ContentBlock& block)
{
    const auto* text = std::get_if<ai::TextBlock>(&block);
    return text && text->text.starts_with(MEMORY_OPEN) && text->text.ends_with(MEMORY_CLOSE);
}

} // namespace

uint64_t network_retry_pause_seconds(uint32_t retry)
{
    const uint32_t exponent = std::min<uint32_t>(retry == 0 ? 0 : retry - 1, 5);
    return std::min<uint64_t>(uint64_t{1} << exponent, 30);
}

bool turn_wait_cancellable(std::chrono::nanoseconds duration, const std::atomic<bool>& cancel)
{
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!cancel.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        wake.wait_for(lock, std::min<std::chrono::nanoseconds>(until - now, TURN_WAIT_SLICE));
    }
    return false;
}

bool cancelled_attempt_rollback(std::vector<ai::ChatMessage>& history, size_t before)
{
    if (history.size() != before + 1 || history.back().role != ai::Role::User)
        return false;
    history.resize(before);
    return true;
}

void memory_recalls_remove(std::vector<ai::ChatMessage>& history, size_t before)
{
    size_t from = std::min(before, history.size());
    for (size_t i = from; i > 0; --i)
        if (history[i - 1].role == ai::Role::User) {
            from = i - 1;
            break;
        }
    for (size_t i = from; i < history.size(); ++i)
        if (history[i].role == ai::Role::User)
            std::erase_if(history[i].blocks, is_memory_recall);
}

std::string attempt_failure_text(std::string text)
{
    if (agent::provider_error_rate_or_overflow(text)) {
        text += '\n';
        text += state::translate_ui_text(TEXT_COMPACT_HINT);
    }
    return text;
}

} // namespace quarnel::turn
