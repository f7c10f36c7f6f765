/*
 * Recognises fixed English report sentences by their literal pieces, cuts out the ids, names and
 * counts between them and puts those into Russian templates. peer_broadcast_summary tests the
 * header line, hands the next line to peer_refusal_line and the later ones to peer_delivery_line;
 * a line that fits no pattern stays English. peer_not_found_line is a separate entry for a letter
 * that found no recipient. Matching is byte for byte and letter_sent_text and letter_deliver_local
 * write much of the wording, so a changed dash or word there must be changed here too. No state is
 * kept between calls.
 */
#include "state/peers/delivery_summary.h"

#include "state/lang/lang.h"
#include "text/packed_rows.h"

#include <array>
#include <utility>

namespace quarnel::state {

namespace {

constexpr std::string_view STOPPED = "broadcast stopped at ";
constexpr std::string_view NOT_ATTEMPTED = "; not attempted: ";
constexpr std::string_view NOT_SENT = "not sent: ";
constexpr std::string_view DOT = " \xC2\xB7 ";
constexpr std::string_view DASH = " \xE2\x80\x94 ";

// The same visitor goes to the packing and, by its type, to the view, so both walk a row's two
// texts in one order: English, then Russian.
constexpr auto each_states_text = [](auto& row, auto&& text) {
    text(row.first);
    text(row.second);
};
constexpr auto STATES_PACKED = text::pack_rows(
    [] {
        return std::array<std::pair<std::string_view, std::string_view>, 4>{{
            {"idle, it reads it now", "свободен, прочтёт сейчас"},
            {"busy, it reads it between its steps", "занят, прочтёт между шагами"},
            {"waiting for its person, it reads it once they answer", "ждёт ответа человека и прочтёт после него"},
            {"not running, kept 24 h for when it is resumed",
             "не запущен, сообщение сохранено на 24 часа до возобновления сеанса"},
        }};
    },
    each_states_text);
constexpr text::RowsView<text::packed_rows<STATES_PACKED, decltype(each_states_text)>> STATES{};

std::string_view state_russian(std::string_view state)
{
    // The state must match a row in full. An unlisted one falls through and is returned as it
    // came, so a new state shows in English inside the Russian sentence.
    for (const auto& [english, russian] : STATES)
        if (english == state)
            return russian;
    return state;
}

// The text between `prefix` and `until` at the front of `text`, and what follows `until`.
std::optional<std::pair<std::string_view, std::string_view>> cut(std::string_view text, std::string_view prefix,
                                                                  std::string_view until)
{
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    // The first `until` after the prefix ends the cut, so a value that contains the separator
    // itself is split early. With prefix "sent " and until " to ", "sent m-1 to bob" gives "m-1"
    // and "bob".
    const size_t at = text.find(until);
    if (at == std::string_view::npos)
        return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + until.size())};
}

std::optional<std::string> delivery_main(std::string_view main)
{
    // Both sentence openings, "sent " and "held ", are five bytes long, so a shorter text can be
    // neither.
    if (main.size() <= 4)
        return std::nullopt;
    if (auto sent = cut(main, "sent ", " to ")) {
        const auto [id, rest] = *sent;
        // The first dash ends the recipient, and a role in brackets stays with the name. "bob
        // (role: tests) — idle, it reads it now" gives "bob (role: tests)" and the state to look
        // up.
        const size_t dash = rest.find(DASH);
        if (dash == std::string_view::npos)
            return std::nullopt;
        return fill_placeholders("отправлено {} получателю {} \xE2\x80\x94 {}",
                                 {id, rest.substr(0, dash), state_russian(rest.substr(dash + DASH.size()))});
    }
    if (auto held = cut(main, "held ", " for ")) {
        const auto [id, rest] = *held;
        // The empty prefix matches anywhere, so this simply splits at the first occurrence of the
        // separator.
        auto person = cut(rest, "", "'s person to approve: ");
        if (!person)
            return std::nullopt;
        const auto [peer, runs] = *person;
        // The name before the separator must be repeated exactly before " runs in ". For "bob's
        // person to approve: bob runs in auto and you in ask; do not resend" the modes are "auto"
        // and "ask"; any other shape gives nothing.
        auto modes = cut(runs, std::string(peer) + " runs in ", " and you in ");
        if (!modes || !modes->second.ends_with("; do not resend"))
            return std::nullopt;
        // The ending was tested just above, so the subtraction cannot go below zero.
        const std::string_view yours = modes->second.substr(0, modes->second.size() - std::string_view("; do not resend").size());
        return fill_placeholders("{} ждёт одобрения человека в сеансе {}: у {} режим {}, у вас \xE2\x80\x94 {}; не "
                                 "отправляйте повторно",
                                 {id, peer, peer, modes->first, yours});
    }
    return std::nullopt;
}

std::string signal_russian(std::string_view signal)
{
    // The two fixed pieces are 20 and 12 bytes, so a shorter signal cannot hold both. The count's
    // remainder must be empty, otherwise text after " subscribers" would be lost from the Russian
    // line.
    if (signal.size() >= 32)
        if (auto count = cut(signal, "signal delivered to ", " subscribers"); count && count->second.empty())
            return fill_placeholders("сигнал доставлен подписчикам: {}", {count->first});
    // These sentences have no variable part, so they are compared whole and looked up in the
    // message translations; any other signal is passed on in English.
    for (std::string_view known : {"signal delivered", "signal: mux unreachable, the watcher will deliver",
                                   "signal: not subscribed, the watcher will deliver"})
        if (signal == known)
            return std::string(translate_message_when(true, known));
    return std::string(signal);
}

} // namespace

std::optional<std::string> peer_broadcast_summary(bool russian, std::string_view text)
{
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    const std::string_view first = text.substr(0, newline);
    // STOPPED alone is 21 bytes, so a first line of 20 or fewer cannot be the header.
    if (first.size() <= 20)
        return std::nullopt;
    // The header is tested before the language, so a text that is no summary gives nothing in
    // English as well.
    auto header = cut(first, STOPPED, NOT_ATTEMPTED);
    if (!header)
        return std::nullopt;
    if (!russian)
        return std::string(text);
    const auto [stopped_at, left] = *header;
    std::string out = fill_placeholders("рассылка остановилась на {}; без попытки отправки: {}",
                                        {stopped_at, left == "(none)" ? std::string_view("никого") : left});
    std::string_view rest = text.substr(newline + 1);
    // Only the line right after the header is the refusal of the peer named there; the flag drops
    // after one round and the rest are read as deliveries.
    bool refusal = true;
    while (true) {
        // On the last line `end` is npos and substr takes all that remains. The line is handled
        // before the loop ends, so a final newline yields one more empty line and the line breaks
        // match the input.
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        out += '\n';
        if (refusal)
            out += peer_refusal_line(stopped_at, line);
        else
            out += peer_delivery_line(line).value_or(std::string(line));
        refusal = false;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

std::string peer_refusal_line(std::string_view stopped_at, std::string_view line)
{
    // The patterns run from the most exact to the most general. The bare "not sent: " test further
    // down would also take the unread and rate refusals and leave their details in English, so it
    // has to stay behind them.
    const std::string to = "not sent to " + std::string(stopped_at) + ": ";
    if (line.starts_with(to))
        return fill_placeholders("не отправлено получателю {}: {}", {stopped_at, line.substr(to.size())});
    if (auto unread = cut(line, std::string(NOT_SENT) + std::string(stopped_at) + " has ", " unread messages; wait for it to read them");
        unread && unread->second.empty())
        return fill_placeholders("не отправлено: у {} непрочитанных сообщений: {}; дождитесь, пока сеанс их прочтёт",
                                 {stopped_at, unread->first});
    const std::string flood = " messages to " + std::string(stopped_at) +
                              " in 10 min \xE2\x80\x94 do not resend now; fold what still matters into one later message";
    // The size check makes the count and the tail meet exactly: prefix, count and `flood` must add
    // up to the whole line. Without it a line with extra text between them would match and that
    // text would vanish.
    if (auto many = cut(line, NOT_SENT, " messages to "); many && line.ends_with(flood) &&
                                                           line.size() == NOT_SENT.size() + many->first.size() + flood.size())
        return fill_placeholders("не отправлено: за 10 минут получателю {} уже отправлено сообщений: {}; не "
                                 "отправляйте повторно сейчас, напишите позже одним сообщением то, что ещё важно",
                                 {stopped_at, many->first});
    if (line.starts_with(NOT_SENT))
        return fill_placeholders("не отправлено: {}", {line.substr(NOT_SENT.size())});
    return std::string(line);
}

std::optional<std::string> peer_not_found_line(std::string_view line)
{
    constexpr std::string_view HEAD = "not sent: no agent \u00ab";
    constexpr std::string_view CLOSE = "\u00bb; ";
    constexpr std::string_view NOBODY = "no other agent session is running";
    constexpr std::string_view REACHABLE = "reachable: ";
    constexpr std::string_view MUX = "; through the mux: ";
    if (!line.starts_with(HEAD))
        return std::nullopt;
    // The search starts behind HEAD, and the first closing quote with its semicolon ends the name
    // the letter was addressed to.
    const size_t close = line.find(CLOSE, HEAD.size());
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view to = line.substr(HEAD.size(), close - HEAD.size());
    std::string_view rest = line.substr(close + CLOSE.size());
    std::string_view mux;
    // The mux part may follow either ending, so it is taken off first; otherwise the exact
    // comparison with NOBODY would fail whenever mux names are listed.
    if (const size_t at = rest.find(MUX); at != std::string_view::npos) {
        mux = rest.substr(at + MUX.size());
        rest = rest.substr(0, at);
    }
    std::string out;
    if (rest == NOBODY)
        out = fill_placeholders("не отправлено: нет агента «{}»; других сеансов агента нет", {to});
    else if (rest.starts_with(REACHABLE))
        out = fill_placeholders("не отправлено: нет агента «{}»; доступны: {}", {to, rest.substr(REACHABLE.size())});
    else
        return std::nullopt;
    if (!mux.empty())
        out += fill_placeholders("; через mux: {}", {mux});
    return out;
}

std::optional<std::string> peer_delivery_line(std::string_view line)
{
    // The first dot separates the delivery from its signal. Without one, substr with npos keeps
    // the whole line. If the part before the dot is unknown the whole line is refused, so no
    // half-translated line comes out.
    const size_t dot = line.find(DOT);
    const std::string_view main = line.substr(0, dot);
    std::optional<std::string> rendered = delivery_main(main);
    if (!rendered)
        return std::nullopt;
    if (dot != std::string_view::npos) {
        *rendered += DOT;
        *rendered += signal_russian(line.substr(dot + DOT.size()));
    }
    return rendered;
}

} // namespace quarnel::state
