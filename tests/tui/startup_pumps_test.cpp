// The start-up's input pumps: keys typed while the start-up waits are kept in order behind the
// events that came before them; Ctrl+C ends the wait whether it comes alone or inside a batch.

#include <gtest/gtest.h>

#include "session/app_event.h"
#include "tui/startup_pumps.h"

namespace quarnel::tui {
namespace {

// Each test posts events through a sender, runs startup_pump_events over the channel, and checks
// two results: the return value, where true means the start-up may go on waiting and false means
// the wait is over, and the events left in `pending`. This helper turns `pending` into short
// labels, so one vector comparison covers both order and content.
std::vector<std::string> sp_kinds(const std::vector<session::AppEvent>& pending)
{
    std::vector<std::string> out;
    for (const session::AppEvent& event : pending) {
        if (const auto* one = std::get_if<session::AppEventInputEvent>(&event)) {
            // The tag is tested before ch() is read; a key that is no character falls through to
            // "input". The label leaves out modifiers, so a Ctrl+C kept as the character c would
            // read "key c".
            if (one->event.kind == console::InputKind::Key && one->event.key.code.tag() == console::KeyTag::Char)
                out.push_back(std::string("key ") + char(one->event.key.code.ch()));
            else if (one->event.kind == console::InputKind::Paste)
                out.push_back("paste " + one->text);
            else
                out.push_back("input");
        } else if (std::holds_alternative<session::AppEventResize>(event)) {
            out.push_back("resize");
        } else {
            out.push_back("other");
        }
    }
    return out;
}

TEST(StartupPumps, KeysAreKeptInOrderBehindEarlierEvents)
{
    auto [channel, sender] = session::app_event_channel();
    console::InputDecoder decoder;
    std::vector<session::AppEvent> pending;
    sender.post(session::AppEventResize{100, 30});
    sender.post(session::AppEventInputBytes{"ab"});
    // The bracketed paste markers make "pasted" one event, while the c after the closing marker is
    // an ordinary key again.
    sender.post(session::AppEventInputBytes{"\x1b[200~pasted\x1b[201~c"});
    EXPECT_TRUE(startup_pump_events(decoder, channel, pending));
    EXPECT_EQ(sp_kinds(pending), (std::vector<std::string>{"resize", "key a", "key b", "paste pasted", "key c"}));
}

TEST(StartupPumps, CtrlCAloneOrInsideABatchEndsTheWait)
{
    // Byte 0x03 is Ctrl+C, alone and between two letters; 0x04 is Ctrl+D, which ends the wait too.
    for (const std::string& bytes : {std::string("\x03"), std::string("x\x03y"), std::string("\x04")}) {
        auto [channel, sender] = session::app_event_channel();
        console::InputDecoder decoder;
        std::vector<session::AppEvent> pending;
        sender.post(session::AppEventInputBytes{bytes});
        EXPECT_FALSE(startup_pump_events(decoder, channel, pending)) << bytes;
        for (const std::string& kind : sp_kinds(pending))
            EXPECT_NE(kind, "key c") << bytes;
    }
}

TEST(StartupPumps, NoSenderLeftEndsTheWait)
{
    auto made = session::app_event_channel();
    std::shared_ptr<session::AppEventChannel> channel = made.first;
    {
        session::AppEventSender sender = std::move(made.second);
        sender.post(session::AppEventInputBytes{"k"});
    }
    // The pair's own half is replaced as well, so no sender remains anywhere when the pump runs.
    made.second = session::AppEventSender(nullptr);
    console::InputDecoder decoder;
    std::vector<session::AppEvent> pending;
    // The key posted before the sender went is still delivered, although the result is false.
    EXPECT_FALSE(startup_pump_events(decoder, channel, pending));
    EXPECT_EQ(sp_kinds(pending), (std::vector<std::string>{"key k"}));
}

TEST(StartupPumps, AClonedOrMovedSenderKeepsTheWaitGoing)
{
    auto [channel, first] = session::app_event_channel();
    console::InputDecoder decoder;
    std::vector<session::AppEvent> pending;
    std::optional<session::AppEventSender> kept = first.clone();
    { session::AppEventSender gone = std::move(first); }
    // Nothing was posted, so an empty queue alone doesn't end the wait.
    EXPECT_TRUE(startup_pump_events(decoder, channel, pending)) << "the clone still posts";
    session::AppEventSender moved = std::move(*kept);
    // Destroying the moved-from sender must not count as losing the live one.
    kept.reset();
    EXPECT_TRUE(startup_pump_events(decoder, channel, pending)) << "moved, not dropped";
    moved = session::AppEventSender(nullptr);
    EXPECT_FALSE(startup_pump_events(decoder, channel, pending));
}

} // namespace
} // namespace quarnel::tui
