/*
 * Follows advice requests by number from the asking to the answer, and shows that answer.
 * advice_item_push numbers and queues an item, which leaves the queue in one of two ways:
 * advice_answer_apply removes it and shows the text, or advice_take_off empties the queue and
 * remembers the numbers so that late answers are swallowed. They share one AdviceRequests record
 * and take no lock.
 */
#include "app/advice_requests.h"

#include "app/app_hooks.h"
#include "app/app_state.h"
#include "app/notices.h"

#include <algorithm>

namespace quarnel::app {

namespace {

constexpr std::string_view COUNCIL_HEAD = "[Council of ";
constexpr std::string_view COUNCIL_NOTE =
    "[These are other models' opinions, not verified facts: check them against the code.]";
// The 12 bytes of the head plus the 84 of the note. A shorter text could match both only by
// overlap, and the length computed for `inner` would then wrap below zero.
constexpr size_t COUNCIL_SHOWN_MIN = 96;

} // namespace

uint32_t advice_item_push(AdviceRequests& requests, std::string title, std::string question, std::string source)
{
    const uint32_t id = ++requests.counter;
    requests.pending.push_back({id, std::move(title), std::move(question), std::move(source)});
    return id;
}

std::string advice_shown_text(std::string_view text)
{
    if (text.size() < COUNCIL_SHOWN_MIN || !text.starts_with(COUNCIL_HEAD) || !text.ends_with(COUNCIL_NOTE))
        return std::string(text);
    const std::string_view inner = text.substr(COUNCIL_HEAD.size(), text.size() - COUNCIL_HEAD.size() - COUNCIL_NOTE.size());
    const size_t cut = inner.find("\"]\n");
    if (cut == std::string_view::npos)
        return std::string(text);
    return std::string(inner.substr(cut + 3));
}

bool advice_take_off(AdviceRequests& requests)
{
    if (requests.pending.empty())
        return false;
    // With 4 and 5 waiting, both ids join taken_off and take_off_through becomes 5; this must
    // happen before the queue is cleared.
    for (const AdviceItem& item : requests.pending) {
        requests.taken_off.push_back(item.id);
        requests.take_off_through = std::max(requests.take_off_through, item.id);
    }
    requests.pending.clear();
    return true;
}

bool advice_answer_apply(AppState& state, const AppHooks& hooks, uint32_t id, bool failed, std::string_view text)
{
    std::vector<uint32_t>& taken_off = state.advice->taken_off;
    // The id is struck off with the first late answer, so the list does not keep ids already dealt
    // with.
    if (const auto it = std::find(taken_off.begin(), taken_off.end(), id); it != taken_off.end()) {
        taken_off.erase(it);
        return false;
    }
    std::vector<AdviceItem>& pending = state.advice->pending;
    AdviceItem item;
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->id == id) {
            item = std::move(*it);
            pending.erase(it);
            break;
        }
    const std::string label = item.title.empty() ? std::string("advisor") : item.title;
    if (failed) {
        app_push_error_notice(state, label + ": " + std::string(text));
        return true;
    }
    if (hooks.opinion_show)
        hooks.opinion_show(state, label, advice_shown_text(text));
    else
        app_push_notice_plain(state, label + "\n" + advice_shown_text(text));
    return true;
}

} // namespace quarnel::app
