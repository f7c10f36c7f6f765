// agent/side_inbox.h: what waits for a running session's next step: the inbox of peer letters,
// swarm posts and the program's own notes, and the queue of the person's messages typed into the
// running turn. Shared between threads behind their mutexes; a file that only fills or drains
// them (the tools, the front ends) needs nothing else of the session's scratch record.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// A letter of another session, a post of the swarm board or a note of the program's own (a
// background subagent's answer, its text as the model reads it) waiting for the next turn.
struct SideItem {
    enum class Kind : uint8_t { PeerLetter, SwarmPost, Note };
    Kind kind = Kind::PeerLetter;
    std::string sender;
    std::string text;
    bool operator==(const SideItem&) const = default;
};

struct SideInbox {
    std::mutex lock;
    std::deque<SideItem> items;
    // Items another record keeps until a turn takes them (the crew's answer notes, which the
    // person's stop may still drop), taken with the inbox's own. Set before the first turn;
    // called on the loop's thread without `lock`.
    std::function<std::vector<SideItem>()> pull;
};

// One message the person typed into the running turn: its number (given by the queue), its words
// and its attachments. The words and their attachments travel as one item, so a step can never
// take the one without the other.
struct SteerItem {
    uint64_t id = 0;
    std::string text;
    std::vector<std::string> attachments;
    bool operator==(const SteerItem&) const = default;
};

// The person's messages that arrived while a turn runs, waiting for its next step (the newest
// last); shared by the front end that fills it, the running turn that takes from it between
// steps, and the tools, whose job waits end early while one waits. Every access holds `lock`,
// but for `cut`, which the turn's threads read without it.
struct PersonMessageQueue {
    std::mutex lock;
    std::deque<SteerItem> items;
    uint64_t next_id = 1;
    // The person asked for the waiting words to go in now: the running step ends where it is and
    // the turn takes them. Raised only while words wait; lowered whenever the turn takes them.
    std::atomic<bool> cut{false};
    // The stop flag of the exchange in flight (none between exchanges): raising `cut` raises it,
    // so that the answer's stream stops being read.
    std::shared_ptr<std::atomic<bool>> step_flag;
    // Set once by the front end that can send the waiting words now and that stops the turn with
    // `steer_turn_stop`: from then on the running tool calls watch a flag of their own.
    std::atomic<bool> cut_offered{false};
    // The stop flag of the tool calls running (none between batches): raising `cut` raises it, and
    // so does the turn's stop told by `steer_turn_stop`.
    std::shared_ptr<std::atomic<bool>> calls_flag;
};

// Adds a message for the running turn; answers its number. Any thread.
uint64_t steer_push(PersonMessageQueue& queue, std::string text, std::vector<std::string> attachments);
// Takes the message numbered `id` back when it is still the newest one waiting: none when the
// turn took it already (or a newer one stands after it). Any thread.
std::optional<SteerItem> steer_take_back(PersonMessageQueue& queue, uint64_t id);
// Takes every waiting message, oldest first; the step is no longer to be cut for them. Any thread.
std::vector<SteerItem> steer_take_all(PersonMessageQueue& queue);
// The person's "send them now": while words wait, the running step is to end at once (the
// exchange in flight stops reading its answer; calls not yet started are not run). False when
// nothing waits, and nothing is raised. Any thread.
bool steer_cut_request(PersonMessageQueue& queue);
// Whether the running step is to end for words that wait. Any thread, without the lock.
bool steer_cut_raised(const PersonMessageQueue& queue);
// The exchange in flight lends its stop flag while it reads (none once it ended); a cut already
// asked for raises it at once. Any thread.
void steer_step_flag_lend(PersonMessageQueue& queue, std::shared_ptr<std::atomic<bool>> flag);

// The front end can send the waiting words now (`steer_cut_request`) and raises the turn's stop
// only through `steer_turn_stop`. Any thread, before the turn's tool calls run.
void steer_cut_offer(PersonMessageQueue& queue);
// Whether a front end offered the cut (`steer_cut_offer`). Any thread.
bool steer_cut_offered(const PersonMessageQueue& queue);
// The running tool calls lend their stop flag (none once they ended); a cut already asked for
// raises it at once. Any thread.
void steer_calls_flag_lend(PersonMessageQueue& queue, std::shared_ptr<std::atomic<bool>> flag);
// Raises the turn's stop `stop`, then the flag the running tool calls lent to `queue` (none: the
// stop alone). Any thread.
void steer_turn_stop(const std::shared_ptr<std::atomic<bool>>& stop, PersonMessageQueue* queue);

// Puts a letter or post into the inbox; any thread.
void side_inbox_push(SideInbox& inbox, SideItem item);

} // namespace quarnel::agent
