// state/peers/letter_delivery.cpp: mailbox delivery on this machine.
#include "state/peers/letter_delivery.h"

#include <algorithm>
#include <array>

#include "platform/file.h"
#include "platform/file_read.h"
#include "state/hash/fnv.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "text/hex.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

template <size_t N>
std::string_view little_endian(std::array<char, N>& bytes, uint64_t value)
{
    // Bytes are taken by shifting, so the hash input is the same on machines of either byte order:
    // with N = 4, 0x01020304 becomes 04 03 02 01. The returned view points into the caller's
    // array, which must outlive it.
    for (size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return {bytes.data(), N};
}

} // namespace

bool letter_rate_allows(std::vector<std::pair<std::string, uint64_t>>& log, std::string_view key, uint64_t now_ms)
{
    // Old entries of all keys go, not just this one's. An entry dated after `now_ms` has age 0 and
    // stays. At 599,999 ms an entry still counts, at 600,000 ms it is gone.
    std::erase_if(log, [&](const auto& entry) {
        const uint64_t age = now_ms > entry.second ? now_ms - entry.second : 0;
        return age >= LETTER_RATE_WINDOW_MS;
    });
    const auto count = std::count_if(log.begin(), log.end(), [&](const auto& entry) { return entry.first == key; });
    // This only asks: the caller adds the entry after a successful delivery. With 19 entries for
    // the key the next letter may go, with 20 it is refused.
    return static_cast<uint64_t>(count) < LETTER_RATE_LIMIT;
}

std::string letter_id_new(std::string_view sid, uint64_t at_ms, uint32_t counter)
{
    const int64_t ns = platform::wall_clock_ns();
    // The part below one second, rounded down to 100 ns: 123,456,789 becomes 123,456,700. A clock
    // at or before zero gives 0, which keeps the cast free of negative values.
    const uint32_t sub_second = ns > 0 ? static_cast<uint32_t>(ns % 1'000'000'000) / 100 * 100 : 0;
    std::array<char, 8> time_bytes{};
    std::array<char, 4> counter_bytes{};
    std::array<char, 4> ns_bytes{};
    std::array<char, 4> pid_bytes{};
    // The counter separates letters written by one process in the same millisecond; the pid and
    // sub-second part help separate processes using the same sid. The order of the parts is part
    // of the result.
    uint64_t hash = fnv1a_64(sid);
    hash = fnv1a_64_extend(hash, little_endian(time_bytes, at_ms));
    hash = fnv1a_64_extend(hash, little_endian(counter_bytes, counter));
    hash = fnv1a_64_extend(hash, little_endian(ns_bytes, sub_second));
    hash = fnv1a_64_extend(hash, little_endian(pid_bytes, platform::process_id()));
    return "m-" + text::hex_number(hash, 16);
}

std::string letter_sent_text(std::string_view id, std::string_view name, const std::optional<PeerPresence>& presence,
                             std::optional<PermissionMode> sender_mode)
{
    const std::string id_text(id);
    const std::string who(name);
    // With no presence there is no role or mode to go by, so this comes before anything that reads
    // them.
    if (!presence)
        return "sent " + id_text + " to " + who + " — not running, kept 24 h for when it is resumed";
    const std::string role = presence->role.empty() ? std::string() : " (role: " + presence->role + ")";
    // Tested before the state, as a held letter waits for approval whatever the recipient is
    // doing. An unknown sender mode counts as auto, so only a sender known to be in ask is told
    // that the letter is held.
    if (presence->mode == PermissionMode::Auto && sender_mode.value_or(PermissionMode::Auto) == PermissionMode::Ask)
        return "held " + id_text + " for " + who + role + "'s person to approve: " + who +
               " runs in auto and you in ask; do not resend";
    switch (presence->state) {
    case PeerStatus::Idle:
        return "sent " + id_text + " to " + who + role + " — idle, it reads it now";
    case PeerStatus::Busy:
        return "sent " + id_text + " to " + who + role + " — busy, it reads it between its steps";
    case PeerStatus::Blocked:
        return "sent " + id_text + " to " + who + role + " — waiting for its person, it reads it once they answer";
    }
    // Reached only for a state outside the three above; the line then has no dash part.
    return "sent " + id_text + " to " + who + role;
}

LetterOutcome letter_deliver_local(PeerHub& hub, const LetterRecipient& recipient, std::string_view text,
                                   std::string_view reply_to, bool by_person, uint64_t now_ms)
{
    // The limits run from cheap to costly: the log in memory first, then the directory on disk. A
    // refusal at either point changes neither the counter nor the sent counts.
    if (!letter_rate_allows(hub.sent_log, recipient.sid, now_ms))
        return {false, "not sent: " + std::to_string(LETTER_RATE_LIMIT) + " messages to " + recipient.name +
                           " in 10 min — do not resend now; fold what still matters into one later message"};
    const std::filesystem::path mailbox = peer_mailbox_dir(hub.peers_dir, recipient.sid);
    const uint32_t unread = dir_entry_count(mailbox / "new");
    // With 199 unread letters this one still goes and makes 200; the next is refused until some
    // are read.
    if (unread >= LETTER_UNREAD_LIMIT)
        return {false, "not sent: " + recipient.name + " has " + std::to_string(LETTER_UNREAD_LIMIT) +
                           " unread messages; wait for it to read them"};
    // Raised before the write, so a failed attempt uses up its number and a retry gets a different
    // hash input.
    hub.letter_counter += 1;
    PeerLetter letter;
    letter.id = letter_id_new(hub.sid, now_ms, hub.letter_counter);
    letter.from = hub.own.name;
    letter.sid = hub.sid;
    const std::optional<PermissionMode> mode = peer_hub_mode(hub);
    letter.mode = mode;
    letter.cwd = hub.own.cwd;
    letter.branch = hub.own.branch;
    letter.role = hub.own.role;
    letter.to = recipient.sid;
    // White space around the id is dropped, so a blank reply_to becomes empty and the `re` key is
    // left out of the file.
    letter.re = std::string(text::trim_unicode_white_space(reply_to));
    letter.at = now_ms;
    letter.by_person = by_person;
    letter.text = std::string(text);
    if (Result<void> written = letter_deliver(mailbox, letter); !written)
        return {false, "not sent to " + recipient.name + ": " + platform::error_system_text(written.error())};
    // Logged only once the file is in place, so failed writes do not use up the recipient's rate
    // limit.
    hub.sent_log.emplace_back(recipient.sid, now_ms);
    uint32_t& sent = hub.mail_counts[recipient.sid].sent;
    sent += sent != UINT32_MAX ? 1 : 0;
    if (hub.letter_observer)
        hub.letter_observer(recipient.sid, recipient.name, unread + 1);
    return {true, letter_sent_text(letter.id, recipient.name, recipient.presence, mode)};
}

} // namespace quarnel::state
