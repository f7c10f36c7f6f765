/*
 * Sends input to the app as events and checks which effects come back, which are handed out along
 * the way and whether a redraw is asked for. A routing hook takes the place of the real key
 * handling and records what was decoded, which leaves the decoding and batching around it in view.
 * Undecoded bytes stay in the fixture's decoder between events, so the order of reads within a
 * test matters. The last test covers a terminal's reply with its name, which starts the notes
 * bridge in the full-screen view.
 */
#include "console/input_decoder.h"
#include "session/app_event.h"
#include "tests/app/app_fixture.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::app;
using quarnel::app::app_test::AppFixture;

namespace {

// Routes characters: 's' starts a turn, 'q' quits, anything else does nothing; records each key.
void route_keys(AppFixture& f, std::string& seen)
{
    // The hook keeps a reference to the caller's string, so that string has to live for as long as
    // events are applied.
    app_hooks(f.ctx).input_event_route = [&seen](AppCtx&, const console::InputEvent& event, Instant) {
        const char32_t ch = event.key.code.ch();
        seen.push_back(static_cast<char>(ch));
        if (ch == 's')
            return std::pair<AppEffect, bool>(EffectStartTurn{TurnJob{std::string(1, 's'), {}, {}, {}, {}}}, true);
        if (ch == 'q')
            return std::pair<AppEffect, bool>(EffectQuit{}, false);
        return std::pair<AppEffect, bool>(EffectNone{}, false);
    };
}

} // namespace

TEST(InputEvents, EffectsOfOneReadAreBatched)
{
    AppFixture f;
    std::string seen;
    route_keys(f, seen);
    // One read yields two turn starts but an event returns one effect. The first goes to the sink
    // and the last is returned; the effect of 'n' is None and is not handed out.
    const AppEffect last = f.apply(session::AppEventInputBytes{"nss"});
    EXPECT_EQ(seen, "nss");
    ASSERT_EQ(f.sunk.size(), 1u);
    EXPECT_TRUE(effect_is(f.sunk[0], AppEffectKind::StartTurn));
    EXPECT_TRUE(effect_is(last, AppEffectKind::StartTurn));
    // The handed-out effect went through the closing step before the returned one.
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "turn-started"), 2);
    EXPECT_TRUE(f.ctx.redraw_needed);
}

TEST(InputEvents, NothingCompleteLeavesNoRedraw)
{
    AppFixture f;
    std::string seen;
    route_keys(f, seen);
    EXPECT_TRUE(effect_is(f.apply(session::AppEventInputBytes{"n"}), AppEffectKind::None));
    EXPECT_FALSE(f.ctx.redraw_needed);
    // An unfinished escape sequence gives no key, so the route is not called and nothing needs
    // drawing.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventInputBytes{"\x1b["}), AppEffectKind::None));
    EXPECT_FALSE(f.ctx.redraw_needed);
}

TEST(InputEvents, QuitStopsDecodingAndTheRestWaits)
{
    AppFixture f;
    std::string seen;
    route_keys(f, seen);
    // Decoding stops at 'q', leaving "bc" in the decoder. The next read adds "d" behind them,
    // which gives "aqbcd" with no key lost or reordered.
    EXPECT_TRUE(effect_is(f.apply(session::AppEventInputBytes{"aqbc"}), AppEffectKind::Quit));
    EXPECT_EQ(seen, "aq");
    EXPECT_TRUE(f.ctx.redraw_needed);
    f.apply(session::AppEventInputBytes{"d"});
    EXPECT_EQ(seen, "aqbcd");
}

TEST(InputEvents, EmptyReadQuitsWithoutTouchingTheDecoder)
{
    AppFixture f;
    // Half a sequence is put in the buffer first, so there is something an empty read could
    // wrongly consume.
    console::input_feed_bytes(f.ctx.input_decoder, "\x1b[");
    const std::string before = f.ctx.input_decoder.buf;
    EXPECT_TRUE(effect_is(f.apply(session::AppEventInputBytes{}), AppEffectKind::Quit));
    EXPECT_EQ(f.ctx.input_decoder.buf, before);
}

TEST(InputEvents, StartTurnReturnsTheFullScreenViewToItsEnd)
{
    AppFixture f;
    f.screen.full = true;
    std::string seen;
    route_keys(f, seen);
    f.apply(session::AppEventInputBytes{"s"});
    // The counter rises for the turn started in full screen and stays at 1 for the one started
    // inline.
    EXPECT_EQ(f.screen.follows, 1);
    f.screen.full = false;
    f.apply(session::AppEventInputBytes{"s"});
    EXPECT_EQ(f.screen.follows, 1);
}

TEST(InputEvents, DecodedEventFromTheStartUpLoop)
{
    AppFixture f;
    std::string seen;
    route_keys(f, seen);
    session::AppEventInputEvent one;
    one.event.kind = console::InputKind::Key;
    one.event.key.code = console::KeyCode::character('s');
    const AppEffect effect = f.apply(one);
    EXPECT_TRUE(effect_is(effect, AppEffectKind::StartTurn));
    // A single decoded event has nothing to batch, so its effect is returned directly and the sink
    // stays empty.
    EXPECT_TRUE(f.sunk.empty());
    EXPECT_TRUE(f.ctx.redraw_needed);
}

TEST(InputEvents, HostTerminalIdentification)
{
    struct Case {
        const char* reply;
        bool named;
    };
    // The name matches in either case and after leading spaces, but it must end there: a space,
    // bracket or hyphen may follow, a letter or digit may not.
    const Case cases[] = {{"drovik 1.2", true},   {"DROVIK(1.2)", true}, {"  drovik  ", true}, {"drovik-beta", true},
                          {"drovikx 1.2", false}, {"drovik1", false},    {"drovi", false},     {"xterm(379)", false}};
    for (const Case& c : cases)
        EXPECT_EQ(host_terminal_named(c.reply), c.named) << c.reply;

    AppFixture f;
    f.ctx.notes_bridge.session_id = "s-1";
    const std::string reply = "\x1bP>|drovik 1.2\x1b\\";
    f.apply(session::AppEventInputBytes{reply});
    // A reply that comes while inline does not use up the single start, since the same reply works
    // once the screen is full.
    EXPECT_FALSE(f.ctx.notes_bridge.started) << "ignored while inline";
    f.screen.full = true;
    f.apply(session::AppEventInputBytes{reply});
    EXPECT_TRUE(f.ctx.notes_bridge.started);
    EXPECT_TRUE(f.ctx.notes_bridge.probed);
    // The deadline is taken from the fixture's clock, which makes the 1500 milliseconds exact.
    EXPECT_EQ(f.ctx.notes_bridge.handshake_deadline, f.now + std::chrono::milliseconds(1500));
    // The session id is sent in an encoded form, not as the plain text set above.
    EXPECT_EQ(f.ctx.notes_bridge.out, "\x1b]777;drovik;notes;hello;v=1;agent=quarnel;session=cy0x;replies=1\x1b\\");
    EXPECT_TRUE(f.ctx.redraw_needed);
    // Emptied so that a second greeting would be visible.
    f.ctx.notes_bridge.out.clear();
    f.apply(session::AppEventInputBytes{reply});
    EXPECT_TRUE(f.ctx.notes_bridge.out.empty()) << "once per run";
}
