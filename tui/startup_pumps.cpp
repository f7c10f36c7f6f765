// tui/startup_pumps.cpp: the start-up's input pumps.
#include "tui/startup_pumps.h"

#include "session/app_event.h"

#include <string>

namespace quarnel::tui {

namespace {

// A decoded event keeps its text in the decoder's buffer, which the next feed reuses.
session::AppEvent pump_kept(const console::InputEvent& event)
{
    session::AppEventInputEvent kept;
    kept.event = event;
    kept.text = std::string(event.text);
    // The copied event still views the decoder's buffer; it is cleared so that readers use
    // `kept.text` and not a view the next feed overwrites.
    kept.event.text = {};
    return kept;
}

bool pump_quit_key(const console::InputEvent& event)
{
    return event.kind == console::InputKind::Key && (event.key.is_ctrl('c') || event.key.is_ctrl('d'));
}

} // namespace

bool startup_drain_input(console::InputDecoder& decoder, std::vector<session::AppEvent>& pending)
{
    bool go_on = true;
    for (;;) {
        const console::InputEvent event = console::input_decode(decoder);
        if (event.kind == console::InputKind::Pending)
            return go_on;
        if (pump_quit_key(event)) {
            // The loop goes on after a quit key: from "a", Ctrl+C, "b", both letters are kept and
            // the answer is false.
            go_on = false;
            continue;
        }
        pending.push_back(pump_kept(event));
    }
}

bool startup_pump_events(console::InputDecoder& decoder, const std::shared_ptr<session::AppEventChannel>& events,
                         std::vector<session::AppEvent>& pending)
{
    // What the decoder already holds came before the queued events, so it is drained first to keep
    // the order.
    bool go_on = startup_drain_input(decoder, pending);
    while (std::optional<session::AppEvent> event = events->try_pop()) {
        auto* bytes = std::get_if<session::AppEventInputBytes>(&*event);
        if (!bytes) {
            pending.push_back(std::move(*event));
            continue;
        }
        // Matches only a chunk of exactly one byte; a longer one goes through the decoder, where
        // `pump_quit_key` looks for the key.
        if (bytes->bytes == "\x03" || bytes->bytes == "\x04") {
            go_on = false;
            continue;
        }
        console::input_feed_bytes(decoder, bytes->bytes);
        // The drain stands left of `&&` so that it still runs once `go_on` is false; swapped,
        // later input would stay undecoded.
        go_on = startup_drain_input(decoder, pending) && go_on;
    }
    // Asked after the queue is emptied, so events left by the last sender are still kept.
    if (!events->has_senders())
        return false;
    return go_on;
}

} // namespace quarnel::tui
