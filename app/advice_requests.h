// app/advice_requests.h: the person's council requests as the transcript keeps them: the request
// counter, the items waiting for their answers, and the answer put in their place. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

struct AppHooks;
struct AppState;

struct AdviceItem {
    uint32_t id = 0;
    std::string title;
    std::string question;
    std::string source; // "council", or the advisor's model
    bool operator==(const AdviceItem&) const = default;
};

struct AdviceRequests {
    uint32_t counter = 0; // raised before each request: the first is 1
    std::vector<AdviceItem> pending;
    // The requests the person took off: their late answers are dropped unseen.
    std::vector<uint32_t> taken_off;
    // The newest request taken off, for the stop to hand to the runs (0: none waits).
    uint32_t take_off_through = 0;
};

// Raises the counter and adds the waiting item (its title made by the caller: the transcript's
// `council_label`); answers its id.
uint32_t advice_item_push(AdviceRequests& requests, std::string title, std::string question, std::string source);

// What the transcript shows of an answer: a council's report without the header line that names
// the question (its text between "[Council of " and the closing note, after the first "\"]\n");
// any other text whole.
std::string advice_shown_text(std::string_view text);

// Takes every waiting request off (Esc at rest): none waits any more, and their answers will be
// dropped. False when none was waiting.
bool advice_take_off(AdviceRequests& requests);

// An answer (or why there is none) for request `id`: its waiting item goes, and the answer is
// shown under the item's title ("advisor" when none waits) through the `opinion_show` hook (a
// plain notice without it); an error is an error notice. False, showing nothing, for a request
// the person took off.
bool advice_answer_apply(AppState& state, const AppHooks& hooks, uint32_t id, bool failed, std::string_view text);

} // namespace quarnel::app
