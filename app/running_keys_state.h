// app/running_keys_state.h: what the prompt's keys for a session in motion keep: the running
// turn's list of steering messages (shared with the turn), the flags the worker side watches
// (a shell call sent to the background, subagents let go), the boost, the continue mark, the
// pending auto-continue and the restart offer. The record lives on the UI thread; the shared
// list and the flags are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::agent {
struct PersonMessageQueue; // agent/agent_session.h
}

namespace quarnel::app {

// Every turn start sets the continue mark to this: Enter on an empty prompt then does not carry
// the work on again until a turn's end sets another value.
inline constexpr uint8_t CONTINUE_MARK_CONTINUED = 4;
inline constexpr uint8_t CONTINUE_MARK_BLOCKED = 3;

// The boost's states: a turn drafts the brief or a refinement; it waits in the input for the
// person's Enter; its work turn runs; a refinement is to be drafted next.
inline constexpr uint8_t BOOST_OFF = 0;
inline constexpr uint8_t BOOST_DRAFTING = 1;
inline constexpr uint8_t BOOST_WAITING = 2;
inline constexpr uint8_t BOOST_WORKING = 3;
inline constexpr uint8_t BOOST_REFINE_NEXT = 4;

// The restart offer in the footer: kind 0 restart now, 1 and 2 the two update offers, 3 none.
inline constexpr uint8_t RESTART_OFFER_NONE = 3;
struct RestartOffer {
    std::string footer; // empty: no offer
    uint8_t kind = RESTART_OFFER_NONE;
    bool first_taken = false;
    bool second_taken = false;
    bool restart_pending = false; // the restart is due: the caller of the move check starts it
    bool restart_asked = false;       // a restart was asked for and waits
    bool restart_now_refused = false; // no immediate restart is to be tried
    bool restart_for_update = false;  // the due restart is for an installed build
};

struct RunningKeysState {
    // The running turn's steering list (agent/agent_session.h); the session sets it when the
    // worker takes the agent. None: no turn can be steered.
    std::shared_ptr<agent::PersonMessageQueue> steer_inbox;
    // The running shell call's background request (set when the person sends it away); none
    // while no shell call can go to the background.
    std::shared_ptr<std::atomic<bool>> shell_background;
    // Present while the turn waits on its subagents: setting it lets them go on alone.
    std::shared_ptr<std::atomic<bool>> subagents_let_go;
    uint8_t boost = BOOST_OFF;
    uint8_t boost_index = 0; // 0 the brief, else the refinement drafted or waiting (1 to 3)
    uint8_t continue_mark = 0;
    std::optional<std::string> auto_continue;
    uint32_t auto_continue_count = 0;
    // A /next request whose answer has not come yet.
    bool next_step_pending = false;
    RestartOffer restart_offer;
};

} // namespace quarnel::app
