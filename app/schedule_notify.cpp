/*
 * Turns a schedule's event into terminal bytes and appends them to the runner's notify_output;
 * nothing is written to the terminal here. schedule_notify_terminal applies the mode and the
 * repeat guard, takes the terminal kind that notify_kind_detect found, and lets
 * notify_sequence_build do the encoding. The kind, the tmux flag and the times of past
 * notifications live in the ScheduleRunner, which must exist unless the mode is Off. Text enters
 * an escape sequence only after it was replaced as a likely credential or cut down to one short
 * line.
 */
#include "app/schedule_notify.h"
#include "app/app_state.h"

#include <algorithm>

#include "ai/secrets.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/schedule_runner.h"

namespace quarnel::app {

namespace {

// In seconds, on the same clock as the `now` passed in.
constexpr int64_t REPEAT_GUARD = 300;
constexpr size_t BODY_BYTES = 480;
constexpr size_t BODY_CHARS = 120;

// The control ranges take in ESC, BEL and the C1 codes, which could end or start a sequence. The
// semicolon is here because it divides the fields of an OSC 777 notification.
bool separator_at(char32_t cp) { return text::is_unicode_white_space(cp) || cp < 32 || (cp >= 127 && cp <= 159) || cp == U';'; }

// The text as one line: words split at white space, control characters and ";", joined by one
// space, no word added past 480 bytes, then cut to 120 characters. Bytes that are not UTF-8
// become U+FFFD first: in the terminal a lone 0x9c would end the sequence, a lone 0x9b start one.
std::string notify_body(std::string_view raw)
{
    const std::string text = text::utf8_lossy(raw);
    std::string body;
    std::string word;
    const auto flush = [&] {
        if (word.empty())
            return;
        // The length is checked before the word is added: at 478 bytes a ten-byte word still goes
        // in, giving 489, and later words are dropped.
        if (body.size() <= BODY_BYTES)
            body += (body.empty() ? "" : " ") + word;
        word.clear();
    };
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        // At least one byte is taken each time, so the loop always ends.
        const size_t length = std::max<size_t>(1, step.length);
        if (separator_at(step.code_point))
            flush();
        else
            word.append(text, at, length);
        at += length;
    }
    flush();
    size_t at = 0;
    for (size_t chars = 0; at < body.size(); ++chars) {
        // Reached only when characters are left over, so a body of exactly 120 gets no ellipsis.
        // The cut falls between whole characters.
        if (chars == BODY_CHARS)
            return body.substr(0, at) + "…";
        at += std::max<size_t>(1, text::utf8_decode_at(body, at).length);
    }
    return body;
}

} // namespace

// The first match wins, so a terminal's own session variable decides before TERM is looked at.
// WT_SESSION and KITTY_WINDOW_ID count even when empty, TMUX only with a value. The flag is set on
// every path.
NotifyKind notify_kind_detect(const state::EnvSource& env, bool& tmux)
{
    const auto set = [&](std::string_view name) { return env.var(name).has_value(); };
    const std::string term = env.var("TERM").value_or("");
    const std::string program = env.var("TERM_PROGRAM").value_or("");
    tmux = !env.var("TMUX").value_or("").empty();
    if (set("WT_SESSION") || program == "drovik")
        return NotifyKind::Osc777;
    if (set("KITTY_WINDOW_ID") || term == "xterm-kitty")
        return NotifyKind::Osc99;
    if (program == "WezTerm" || program == "ghostty" || program == "iTerm.app" || term.find("ghostty") != std::string::npos)
        return NotifyKind::Osc9;
    if (term.starts_with("rxvt") || term.starts_with("foot"))
        return NotifyKind::Osc777;
    return NotifyKind::BellOnly;
}

void notify_sequence_build(NotifyKind kind, bool tmux, std::string_view text, std::string& out)
{
    // The check sees the raw text, because a credential cut short by notify_body might no longer
    // be recognised.
    const std::string body = ai::text_has_secret_material(text)
                                 ? std::string(state::translate_ui_text(
                                       "a schedule's line (hidden: it looks like a credential)"))
                                 : notify_body(text);
    std::string_view prefix;
    switch (kind) {
    case NotifyKind::Osc777:
        prefix = "\x1b]777;notify;quarnel;";
        break;
    case NotifyKind::Osc9:
        prefix = "\x1b]9;quarnel: ";
        break;
    case NotifyKind::Osc99:
        prefix = "\x1b]99;;quarnel: ";
        break;
    case NotifyKind::Unknown:
    case NotifyKind::BellOnly:
        break;
    }
    // The bell-only kinds leave the prefix empty and skip to the bell.
    if (!prefix.empty()) {
        const std::string sequence = std::string(prefix) + body + "\x1b\\";
        if (!tmux) {
            out += sequence;
        } else {
            // For tmux to pass a sequence through, each ESC inside it must be doubled, the one in
            // its own terminator included. The single ESC and backslash after the loop then close
            // the wrapper.
            out += "\x1bPtmux;";
            for (char c : sequence) {
                if (c == '\x1b')
                    out += '\x1b';
                out += c;
            }
            out += "\x1b\\";
        }
    }
    out += '\a';
}

void schedule_notify_terminal(AppState& state, std::string_view id, std::string_view text, int64_t now,
                              const state::EnvSource& env)
{
    const state::ScheduleNotify mode = state.settings.schedule_notify;
    if (mode == state::ScheduleNotify::Off)
        return;
    ScheduleRunner& runner = *state.schedule_runner;
    // After a notification at 1000, one at 1299 is dropped and one at 1300 goes out. A dropped one
    // does not renew the time, so steady events still get through.
    for (const auto& [who, at] : runner.notified)
        if (who == id && now - at < REPEAT_GUARD)
            return;
    // Keeps one entry for each schedule, so the list does not grow with repeats.
    std::erase_if(runner.notified, [&](const auto& pair) { return pair.first == id; });
    runner.notified.emplace_back(std::string(id), now);
    NotifyKind kind = NotifyKind::BellOnly;
    bool tmux = false;
    if (mode != state::ScheduleNotify::Bell) {
        // Detection never returns Unknown, so the environment is read once and the result kept.
        // Bell mode does not get here and leaves it unread.
        if (runner.notify_kind == NotifyKind::Unknown)
            runner.notify_kind = notify_kind_detect(env, runner.tmux);
        kind = runner.notify_kind;
        tmux = runner.tmux;
    }
    notify_sequence_build(kind, tmux, text, runner.notify_output);
}

void schedule_notify_terminal(AppState& state, std::string_view id, std::string_view text, int64_t now)
{
    schedule_notify_terminal(state, id, text, now, state::ProcessEnv{});
}

} // namespace quarnel::app
