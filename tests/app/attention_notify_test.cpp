/*
 * Checks how a request for the person's attention becomes either terminal escape bytes or a bell
 * flag. The environment reaches the code as a lookup function, so a case names its own variables
 * and the process environment is not touched. From them come an escape kind and a tmux flag, which
 * fix the exact bytes queued. The terminal decision is stored in the AppCtx at first use, so a
 * case that needs a fresh decision builds a new context.
 */
#include "app/attention_notify.h"

#include <gtest/gtest.h>

#include <map>

namespace quarnel::app {
namespace {

// The returned lookup owns the map, so it stays valid after this call. A variable set to an empty
// string comes back as an empty string, an absent one as nullopt; WT_SESSION counts even when
// empty, TMUX does not.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(AttentionNotify, TerminalTableGivesTheEscapeKind) {
    struct Case {
        std::map<std::string, std::string> env;
        uint8_t kind;
    };
    // Rows with two variables fix the precedence: TERM_PROGRAM=drovik beats TERM=xterm-kitty and
    // gives 1, not 3.
    const std::vector<Case> cases = {
        {{{"WT_SESSION", ""}}, 1},
        {{{"TERM_PROGRAM", "drovik"}, {"TERM", "xterm-kitty"}}, 1},
        {{{"KITTY_WINDOW_ID", "3"}}, 3},
        {{{"TERM", "xterm-kitty"}}, 3},
        {{{"TERM_PROGRAM", "WezTerm"}, {"TERM", "xterm"}}, 2},
        {{{"TERM_PROGRAM", "iTerm.app"}}, 2},
        {{{"TERM", "xterm-ghostty"}}, 2},
        {{{"TERM", "vt"}}, 0},
        {{}, 0},
        {{{"TERM", "rxvt-unicode"}}, 1},
        {{{"TERM", "foot"}}, 1},
        {{{"TERM", "xterm"}}, 0},
        {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "Apple_Terminal"}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notify_form_decide(env_of(c.env)).kind, c.kind);
    EXPECT_TRUE(notify_form_decide(env_of({{"TMUX", "/tmp/t,1,0"}})).tmux);
    EXPECT_FALSE(notify_form_decide(env_of({{"TMUX", ""}})).tmux);
}

TEST(AttentionNotify, EscapeBytes) {
    struct Case {
        uint8_t kind;
        bool tmux;
        std::string bytes;
    };
    // The BEL (\x07) closes the plain forms too. Inside tmux it stays within the wrapper, where
    // each inner ESC is doubled so that tmux passes it on.
    const std::vector<Case> cases = {
        {0, false, "\x07"},
        {1, false, "\x1b]777;notify;quarnel;done\x1b\\\x07"},
        {2, false, "\x1b]9;quarnel: done\x1b\\\x07"},
        {3, false, "\x1b]99;;quarnel: done\x1b\\\x07"},
        {1, true, "\x1bPtmux;\x1b\x1b]777;notify;quarnel;done\x1b\x1b\\\x07\x1b\\"},
        {0, true, "\x1bPtmux;\x07\x1b\\"},
    };
    for (const Case& c : cases) {
        std::string out;
        attention_escape_write(c.kind, c.tmux, "done", out);
        EXPECT_EQ(out, c.bytes) << int(c.kind) << c.tmux;
    }
}

// The code under test writes through the AttentionSink into these fields, so the Sink must live
// until the checks have read them.
struct Sink {
    std::string raw;
    bool bell = false;
    AttentionSink get() { return {raw, bell}; }
};

TEST(AttentionNotify, DueAttentionBecomesNotificationOrBell) {
    {   // Windows Terminal, a turn's end: OSC 777 even with an empty WT_SESSION.
        AppCtx ctx;
        ctx.state->bell_due = ctx.state->turn_done_notice_due = true;
        Sink sink;
        attention_due_flush(ctx, sink.get(), env_of({{"WT_SESSION", ""}}));
        EXPECT_EQ(sink.raw, "\x1b]777;notify;quarnel;turn finished\x1b\\\x07");
        EXPECT_FALSE(sink.bell);
        EXPECT_FALSE(ctx.state->bell_due);
        EXPECT_FALSE(ctx.state->turn_done_notice_due);
    }
    {   // Outside drovik, no turn's end: only the bell flag.
        AppCtx ctx;
        ctx.state->bell_due = true;
        Sink sink;
        attention_due_flush(ctx, sink.get(), env_of({{"TERM", "xterm-kitty"}}));
        EXPECT_EQ(sink.raw, "");
        EXPECT_TRUE(sink.bell);
    }
    {   // drovik inside tmux: the attention notification is wrapped, ESC doubled.
        AppCtx ctx;
        ctx.state->bell_due = true;
        ctx.state->attention_text = "answer awaited";
        Sink sink;
        attention_due_flush(ctx, sink.get(), env_of({{"TERM_PROGRAM", "drovik"}, {"TMUX", "x"}}));
        EXPECT_EQ(sink.raw, "\x1bPtmux;\x1b\x1b]777;notify;quarnel;answer awaited\x1b\x1b\\\x07\x1b\\");
    }
    {   // Nothing due: nothing queued.
        AppCtx ctx;
        Sink sink;
        attention_due_flush(ctx, sink.get(), env_of({{"WT_SESSION", "1"}}));
        EXPECT_EQ(sink.raw, "");
        EXPECT_FALSE(sink.bell);
    }
}

TEST(AttentionNotify, DecisionIsKeptForTheRun) {
    AppCtx ctx;
    Sink sink;
    tui_signal_attention(ctx, sink.get(), env_of({{"TERM", "xterm"}}));
    EXPECT_TRUE(sink.bell);
    Sink later;
    tui_signal_attention(ctx, later.get(), env_of({{"TERM_PROGRAM", "drovik"}}));
    EXPECT_TRUE(later.bell);
    EXPECT_EQ(later.raw, "");

    // The desktop notice keeps a decision of its own: it takes kitty here although the bell call
    // above had settled on xterm, and the second call still writes kitty's form.
    tui_notify_desktop(ctx, later.get(), env_of({{"TERM", "xterm-kitty"}}));
    tui_notify_desktop(ctx, later.get(), env_of({{"WT_SESSION", "1"}}));
    EXPECT_EQ(later.raw, "\x1b]99;;quarnel: turn finished\x1b\\\x07\x1b]99;;quarnel: turn finished\x1b\\\x07");
}

} // namespace
} // namespace quarnel::app
