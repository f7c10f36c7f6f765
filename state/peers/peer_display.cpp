// state/peers/peer_display.cpp: the peer list text, its rows and their send addresses.
#include "state/peers/peer_display.h"

#include <algorithm>

#include "state/peers/peer_list.h"
#include "state/peers/recipients.h"
#include "state/settings/permission_mode.h"
#include "text/terminal_safe.h"

namespace quarnel::state {

namespace {

// Turns the table of peers into the text a person reads, with an address to send to on each row.
// peer_list_text writes the relay notice, collects the rows by host, orders the groups with
// peer_group_compare and has peer_row_text write the rows. Names, machine labels and send
// addresses come from the small functions above it, which work from the same table, so an address
// shown depends on the other rows too. Nothing here changes the table or keeps state between
// calls.
constexpr std::string_view DECK_CUT = " \u00b7 ";

std::string_view status_word(PeerStatus status, bool russian)
{
    if (!russian)
        return peer_status_word(status);
    switch (status) {
    case PeerStatus::Busy: return "\u0437\u0430\u043d\u044f\u0442\u0430";
    case PeerStatus::Blocked: return "\u0436\u0434\u0451\u0442 \u0447\u0435\u043b\u043e\u0432\u0435\u043a\u0430";
    case PeerStatus::Idle: break;
    }
    // Idle leaves the switch to end here, as would a value outside the enum, so the function
    // returns a word in each case.
    return "\u0441\u0432\u043e\u0431\u043e\u0434\u043d\u0430";
}

std::string_view say(bool russian, std::string_view english, std::string_view russian_text)
{
    return russian ? russian_text : english;
}

std::string terminal_safe(std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        return std::string(text);
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// 0 this machine, 1 the own deck, 2 another deck.
int group_kind(const RemotePeerTable& table, std::string_view host)
{
    // The literal host "local" is tested first, so the deck lookup is made only for remote hosts.
    if (host == "local")
        return 0;
    return peer_is_other_deck(table, host) ? 2 : 1;
}

std::string first_alias(const std::vector<const RemotePeerRow*>& rows)
{
    for (const RemotePeerRow* row : rows)
        if (!row->host_alias.empty())
            return row->host_alias;
    return {};
}

} // namespace

std::string_view peer_machine_short(std::string_view machine) { return machine.substr(0, machine.find(DECK_CUT)); }

// Takes the part after the last slash: "w1/p3" gives "p3", "p3" stays whole, and an address ending
// in a slash gives an empty name. The result points into the argument.
std::string_view peer_pane_name(std::string_view address)
{
    const size_t slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// The row's own alias wins; otherwise the machine part of its host is shortened. The result may be
// empty, which peer_address_base allows for.
std::string peer_machine_label(const RemotePeerTable& table, const RemotePeerRow& row)
{
    if (!row.host_alias.empty())
        return row.host_alias;
    return std::string(peer_machine_short(peer_host_parts(table, row.host).machine));
}

// Gives "ada@box" for a peer ada on box, or just "ada" when no machine label is known. A row
// without presence is named after its pane address. Two rows can share this form, so
// peer_send_address checks it against the whole table.
std::string peer_address_base(const RemotePeerTable& table, const RemotePeerRow& row)
{
    const std::string name = row.presence ? row.presence->name : std::string(peer_pane_name(row.address));
    const std::string label = peer_machine_label(table, row);
    return label.empty() ? name : name + "@" + label;
}

std::string peer_send_address(const RemotePeerTable& table, const RemotePeerRow& row)
{
    std::string base = peer_address_base(table, row);
    const bool shared = std::any_of(table.rows.begin(), table.rows.end(), [&](const RemotePeerRow& other) {
        // Rows are compared by value, so a row passed as a copy does not clash with its own entry
        // in the table.
        return other != row && peer_address_base(table, other) == base;
    });
    if (!shared)
        return base;
    // When two rows are both "ada@box", a row with presence is addressed by the tail of its
    // session id after "#", one without by its full pane address. The shared form is used again
    // only when that address is empty.
    if (row.presence)
        return "#" + std::string(sid_tail(row.presence->sid));
    return row.address.empty() ? base : row.address;
}

std::string peer_deck_label(const RemotePeerTable& table, std::string_view deck)
{
    std::string name;
    // The table's deck map comes before its own deck name; an entry found there with an empty name
    // is not replaced by the own name.
    if (const auto found = table.decks.find(std::string(deck)); found != table.decks.end())
        name = found->second;
    else if (deck == table.deck)
        name = table.deck_name;
    if (!name.empty() && name != deck)
        return name + std::string(DECK_CUT) + std::string(deck.substr(0, 8));
    return std::string(deck);
}

// Orders this machine first, then hosts of the own deck, then other decks, and within a kind by
// machine name. The host string settles ties, so different hosts never compare equal, and a host
// is not less than itself, as a sort needs.
bool peer_group_compare(const RemotePeerTable& table, std::string_view a, std::string_view b)
{
    const int kind_a = group_kind(table, a);
    const int kind_b = group_kind(table, b);
    if (kind_a != kind_b)
        return kind_a < kind_b;
    const std::string machine_a = peer_host_parts(table, a).machine;
    const std::string machine_b = peer_host_parts(table, b).machine;
    if (machine_a != machine_b)
        return machine_a < machine_b;
    return a < b;
}

std::string peer_row_text(const RemotePeerTable& table, const RemotePeerRow& row, uint64_t now_ms, bool russian,
                          std::string_view version)
{
    const std::string_view doing_word = say(russian, " \u00b7 doing: ", " \u00b7 \u0437\u0430\u043d\u044f\u0442\u0430: ");
    std::string out;
    if (!row.presence) {
        out = row.name + "  " + row.state + "  " + row.cwd;
        if (!row.branch.empty())
            out += ", " + row.branch;
        if (!row.title.empty() && row.title != row.name)
            out += " \u00b7 " + row.title;
        out += " \u00b7 " + row.agent;
        if (!row.doing.empty())
            out += std::string(doing_word) + peer_doing_short(row.doing);
    } else {
        const PeerPresence& p = *row.presence;
        out = p.name + "  " + std::string(status_word(p.state, russian)) + " " + age_label(now_ms, p.since) + "  " +
              p.cwd;
        if (!p.branch.empty())
            out += ", " + p.branch;
        out += " \u00b7 " + p.model + " \u00b7 #" + terminal_safe(sid_tail(p.sid));
        if (p.mode)
            out += " \u00b7 " + std::string(permit_mode_word(*p.mode));
        // The peer's version is shown only where it differs from the version passed in, so equal
        // versions add nothing to the row.
        if (!p.ver.empty() && p.ver != version)
            out += " \u00b7 " + p.ver;
        // A role is shown for peers of this machine and the own deck, but not for those of another
        // deck.
        if (!p.role.empty() && !peer_is_other_deck(table, row.host))
            out += std::string(say(russian, " \u00b7 role: ", " \u00b7 \u0440\u043e\u043b\u044c: ")) + p.role;
        if (!p.doing.empty())
            out += std::string(doing_word) + peer_doing_short(p.doing);
    }
    return out + " \u00b7 to: " + peer_send_address(table, row);
}

// Each piece of the result starts with a newline, so it can be appended to a heading. An empty
// table without a notice gives an empty string.
std::string peer_list_text(const RemotePeerTable& table, uint64_t now_ms, bool russian, std::string_view version)
{
    std::string out;
    // Stands in for a missing reason; only the notice of a permanent stop uses it.
    const std::string reason = table.notice.reason.empty() ? "refused" : table.notice.reason;
    switch (table.notice.kind) {
    case NativeRelayNotice::Kind::Reconnecting:
        out += say(russian,
                   "\n\u26a0 native peer relay disconnected (reconnecting) while pane relay is alive \u2014 remote "
                   "native peers may fail until it reconnects",
                   "\n\u26a0 \u043d\u0430\u0442\u0438\u0432\u043d\u044b\u0439 \u0440\u0435\u043b\u0435\u0439 "
                   "\u043f\u0438\u0440\u043e\u0432 \u043e\u0442\u043a\u043b\u044e\u0447\u0451\u043d "
                   "(\u043f\u0435\u0440\u0435\u043f\u043e\u0434\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u0435) "
                   "\u043f\u0440\u0438 \u0436\u0438\u0432\u043e\u043c pane-\u0440\u0435\u043b\u0435\u0435 \u2014 "
                   "\u043e\u0442\u043f\u0440\u0430\u0432\u043a\u0430 \u0443\u0434\u0430\u043b\u0451\u043d\u043d\u044b\u043c "
                   "\u043d\u0430\u0442\u0438\u0432\u043d\u044b\u043c \u043f\u0438\u0440\u0430\u043c "
                   "\u043c\u043e\u0436\u0435\u0442 \u043d\u0435 \u043f\u0440\u043e\u0445\u043e\u0434\u0438\u0442\u044c "
                   "\u0434\u043e \u0432\u043e\u0441\u0441\u0442\u0430\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u044f");
        break;
    case NativeRelayNotice::Kind::StoppedForGood:
        out += russian ? "\n\u26a0 \u043d\u0430\u0442\u0438\u0432\u043d\u044b\u0439 \u0440\u0435\u043b\u0435\u0439 "
                         "\u043f\u0438\u0440\u043e\u0432 \u043e\u0441\u0442\u0430\u043d\u043e\u0432\u043b\u0435\u043d "
                         "\u043d\u0430\u0432\u0441\u0435\u0433\u0434\u0430 (" +
                             reason +
                             ") \u043f\u0440\u0438 \u0436\u0438\u0432\u043e\u043c pane-\u0440\u0435\u043b\u0435\u0435 "
                             "\u2014 \u0443\u0434\u0430\u043b\u0451\u043d\u043d\u044b\u0435 \u043d\u0430\u0442\u0438\u0432"
                             "\u043d\u044b\u0435 \u043f\u0438\u0440\u044b \u043d\u0435\u0434\u043e\u0441\u0442\u0443\u043f"
                             "\u043d\u044b; \u0432\u044b\u043f\u043e\u043b\u043d\u0438\u0442\u0435 /restart \u0438\u043b\u0438 --resume"
                       : "\n\u26a0 native peer relay stopped permanently (" + reason +
                             ") while pane relay is alive \u2014 remote native peers are unreachable; run /restart or "
                             "--resume";
        break;
    case NativeRelayNotice::Kind::None: break;
    }
    // Groups keep the order in which their hosts first appear, and their rows keep the table's
    // order. They hold pointers into table.rows, so the rows must stay in place until the text is
    // built.
    std::vector<std::pair<std::string, std::vector<const RemotePeerRow*>>> groups;
    for (const RemotePeerRow& row : table.rows) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.host; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {row.host, {}});
        group->second.push_back(&row);
    }
    if (groups.size() >= 2)
        std::stable_sort(groups.begin(), groups.end(),
                         [&](const auto& a, const auto& b) { return peer_group_compare(table, a.first, b.first); });
    for (const auto& [host, rows] : groups) {
        const int kind = group_kind(table, host);
        out += "\n";
        if (kind == 0) {
            // The table's own machine name is preferred; if it is empty, the first alias among the
            // group's rows is used, and the brackets stay empty when there is none.
            const std::string machine = table.machine.empty() ? first_alias(rows) : table.machine;
            out += std::string(say(russian, "on this machine (", "\u043d\u0430 \u044d\u0442\u043e\u0439 \u043c\u0430\u0448\u0438\u043d\u0435 (")) +
                   machine +
                   std::string(say(russian, "), other agents in the mux:",
                                   "), \u0434\u0440\u0443\u0433\u0438\u0435 \u0430\u0433\u0435\u043d\u0442\u044b \u0432 mux:"));
        } else {
            std::string label = first_alias(rows);
            if (label.empty())
                label = peer_host_parts(table, host).machine;
            out += std::string(say(russian, "on ", "\u043d\u0430 ")) + label;
            if (kind == 1)
                out += ":";
            else
                out += std::string(say(russian, " \u2014 another deck (", " \u2014 \u0447\u0443\u0436\u0430\u044f \u0434\u0435\u043a\u0430 (")) +
                       peer_deck_label(table, peer_host_parts(table, host).deck) + "):";
        }
        for (size_t i = 0; i < rows.size() && i < PEER_LIST_GROUP_ROWS; ++i)
            out += "\n  " + peer_row_text(table, *rows[i], now_ms, russian, version);
        if (rows.size() > PEER_LIST_GROUP_ROWS)
        {
            const std::string left = std::to_string(rows.size() - PEER_LIST_GROUP_ROWS);
            out += russian ? "\n  \u2026 \u0435\u0449\u0451 " + left : "\n  \u2026 " + left + " more";
        }
    }
    return out;
}

} // namespace quarnel::state
