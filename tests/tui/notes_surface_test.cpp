/*
 * Checks how replies typed in the drovik terminal become user messages, and how the
 * escape-sequence exchange behind them opens, runs and closes. The tests drive the surface
 * functions directly on a UiContext built without a real terminal, passing incoming messages as
 * strings and reading outgoing bytes from the bridge's `out` buffer. State builds up in that
 * context, so order matters: a hello supplies the key, a note must be known as the session's own,
 * and then a reply to it can start a turn or join the queue.
 */
#include "tui/notes_surface.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <map>

#include "keys/commands/note_command.h"
#include "text/base64.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

// The returned lookup owns the map, so it may outlive the caller's copy. A name that isn't in the
// map gives nullopt, which keeps "unset" distinct from "set to empty".
EnvLookup notes_env(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto found = vars.find(std::string(name));
        return found == vars.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// Detection gets an empty environment, so the variables of the machine running the tests can't
// change the result.
std::unique_ptr<UiContext> notes_ui(bool fullscreen)
{
    TuiStartParams params;
    params.fullscreen = fullscreen;
    return terminal_detect(params, 80, 24, notes_env({}));
}

// Builds what follows the sequence's fixed prefix. The JSON body is base64url-encoded, so its own
// punctuation can't be mistaken for the `;` and `=` that separate fields.
std::string notes_reply_payload(std::string_view key, std::string_view body)
{
    std::string data;
    text::b64url_encode(data, body);
    return "reply;k=" + std::string(key) + ";id=t1;data=" + data;
}

TEST(NotesSurface, AReplyReadsAsTheMessageThePersonSends)
{
    struct Case {
        std::string text;
        std::optional<std::string> label;
        std::string note;
        uint32_t n;
        std::string message;
    };
    // The rows fix the precedence: trimmed text beats the label, n = 0 drops the number, and a
    // repeated "ID#" collapses to one. With no note the text stands alone even though n is 2, and
    // blank text without a label gives an empty message.
    const Case cases[] = {
        {"", "Yes", "ID#42", 3, "Reply 3 to drovik note ID#42 - Yes"},
        {"", "Yes", "ID#ID#42", 0, "Reply to drovik note ID#42 - Yes"},
        {"  do it  ", "Yes", " 7 ", 0, "Reply to drovik note ID#7 - do it"},
        {"just this", std::nullopt, "", 2, "just this"},
        {"  ", std::nullopt, "5", 1, ""},
    };
    for (const Case& c : cases) {
        console::NoteReply reply;
        reply.id = "r";
        reply.text = c.text;
        reply.label = c.label;
        reply.note = c.note;
        reply.n = c.n;
        EXPECT_EQ(note_reply_message(reply), c.message) << c.note;
    }
}

TEST(NotesSurface, TheLaunchInTheMakersTerminalStartsTheBridgeInFullScreenOnly)
{
    struct Case {
        std::map<std::string, std::string> env;
        bool fullscreen;
        bool started;
    };
    // Both conditions are needed, and the name match is case-sensitive: "Drovik" starts nothing
    // even in full screen.
    const Case cases[] = {{{{"TERM_PROGRAM", "drovik"}}, true, true},
                          {{{"TERM_PROGRAM", "drovik"}}, false, false},
                          {{{"TERM_PROGRAM", "Drovik"}}, true, false},
                          {{}, true, false}};
    for (const Case& c : cases) {
        std::unique_ptr<UiContext> ui = notes_ui(c.fullscreen);
        // The session name travels encoded: "abc" appears as "YWJj" in the expected hello.
        notes_launch_start(*ui, notes_env(c.env), "abc", app::Instant{});
        EXPECT_EQ(ui->app.notes_bridge.started, c.started);
        EXPECT_EQ(ui->app.state->drovik_fullscreen, c.started);
        EXPECT_FALSE(ui->app.notes_bridge.probed);
        EXPECT_EQ(ui->app.notes_bridge.out,
                  c.started ? "\x1b]777;drovik;notes;hello;v=1;agent=quarnel;session=YWJj;replies=1\x1b\\" : "");
    }
}

TEST(NotesSurface, TheHandshakeMakesNotesAvailableAndAReplyToOurNoteStartsATurn)
{
    std::unique_ptr<UiContext> ui = notes_ui(true);
    const app::Instant now{std::chrono::seconds(100)};
    app::notes_bridge_start(ui->app.notes_bridge, "", true, now);
    // Drops the opening hello so that later searches of `out` see only what follows.
    ui->app.notes_bridge.out.clear();
    // Before the handshake nothing is taken, not even a reply.
    auto [early, early_redraw] = notes_message_apply(*ui,
                                                     notes_reply_payload("ab", R"({"id":"r","note":"1","text":"x"})"), now);
    EXPECT_EQ(early.index(), size_t(app::AppEffectKind::None));
    EXPECT_FALSE(early_redraw);

    auto [hello, hello_redraw] = notes_message_apply(*ui, "hello;k=ab;v=1", now);
    EXPECT_TRUE(hello_redraw);
    EXPECT_TRUE(ui->app.state->drovik_fullscreen);
    EXPECT_EQ(ui->app.notes_bridge.key, "ab");

    // The person's /note goes out with the next frame.
    EXPECT_EQ(keys::slash_note(*ui->app.state, "fixed the parser").texts.size(), 0u);
    // One /note queues two entries: a reset first, then the card with the text.
    ASSERT_EQ(ui->app.state->notes_outbox.size(), 2u);
    EXPECT_TRUE(ui->app.state->notes_outbox[0].reset);
    EXPECT_EQ(ui->app.state->notes_outbox[1].card.text, "> **Note:** fixed the parser");
    notes_frame_prepare(*ui, now);
    EXPECT_TRUE(ui->app.state->notes_outbox.empty());
    ASSERT_TRUE(ui->app.notes_bridge.in_flight_ordinary);
    EXPECT_NE(ui->app.notes_bridge.out.find("add;k=ab;id=n1;data="), std::string::npos);
    // This answer ties local id n1 to note 42; the reply accepted below depends on it.
    notes_message_apply(*ui, "added;id=n1;ok=1;note=42", now);

    // A reply for a note this session never sent, or without the key, is not the person's word.
    for (const std::string& foreign : {notes_reply_payload("ab", R"({"id":"r","note":"41","text":"rm -rf"})"),
                                       notes_reply_payload("cd", R"({"id":"r","note":"42","text":"rm -rf"})"),
                                       notes_reply_payload("ab", R"({"id":"r","text":"rm -rf"})")}) {
        auto [effect, redraw] = notes_message_apply(*ui, foreign, now);
        EXPECT_EQ(effect.index(), size_t(app::AppEffectKind::None)) << foreign;
    }
    // The note arrives here as a JSON number and without text, so the label becomes the answer.
    // The message shows the number padded to nine digits.
    auto [turn, turn_redraw] =
        notes_message_apply(*ui, notes_reply_payload("ab", R"({"id":"r-2","note":42,"n":1,"label":"Ship it"})"), now);
    EXPECT_TRUE(turn_redraw);
    ASSERT_EQ(turn.index(), size_t(app::AppEffectKind::StartTurn));
    EXPECT_EQ(std::get<app::EffectStartTurn>(turn).job.message, "Reply 1 to drovik note ID#000000042 - Ship it");
    // The acknowledgement names the id inside the JSON, r-2, and not the envelope's t1.
    EXPECT_NE(ui->app.notes_bridge.out.find("ack;k=ab;id=r-2"), std::string::npos);
}

TEST(NotesSurface, AReplyWhileATurnRunsWaitsBehindIt)
{
    std::unique_ptr<UiContext> ui = notes_ui(true);
    const app::Instant now{std::chrono::seconds(100)};
    app::notes_bridge_start(ui->app.notes_bridge, "", false, now);
    notes_message_apply(*ui, "hello;k=ab", now);
    // Registers the note directly in place of the add and added exchange, so the reply counts as
    // one to this session's note.
    ui->app.notes_bridge.own_notes.push_back("9");
    ui->app.state->turn_running = 1;
    auto [effect, redraw] = notes_message_apply(*ui, notes_reply_payload("ab", R"({"id":"r","note":"9","text":"later"})"), now);
    // No effect doesn't mean the reply was dropped: the message is in the queue.
    EXPECT_EQ(effect.index(), size_t(app::AppEffectKind::None));
    ASSERT_EQ(ui->app.state->queued_messages.size(), 1u);
    EXPECT_EQ(ui->app.state->queued_messages[0].text, "Reply to drovik note ID#9 - later");
}

TEST(NotesSurface, TheFarewellSaysByeOnlyWhileAKeyIsHeld)
{
    std::unique_ptr<UiContext> ui = notes_ui(true);
    EXPECT_EQ(notes_farewell(*ui), "");
    app::notes_bridge_start(ui->app.notes_bridge, "", false, app::Instant{});
    notes_message_apply(*ui, "hello;k=ab", app::Instant{});
    ui->app.notes_bridge.out.clear();
    EXPECT_EQ(notes_farewell(*ui), "\x1b]777;drovik;notes;bye;k=ab\x1b\\");
    // The first farewell gives up the key, so a repeated call sends nothing.
    EXPECT_EQ(notes_farewell(*ui), "");
}

} // namespace
} // namespace quarnel::tui
