// agent/swarm/swarm_posts.h: posts on the swarm's board: who a post reaches (named addressees,
// groups, else the names it mentions, else the lead), its number and board record, its delivery
// into inboxes that wakes waiting members, the DONE claim that ends a swarm, the lead's quiet
// answers to the members that wrote to it, and the one framed form in which a post reaches the
// model that reads it. Callers hold the hub lock unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// A name trimmed of white space and of every leading "@".
std::string_view addressee_trim(std::string_view text);

// The names a text mentions with "@", each once, in order of first mention.
std::vector<std::string> post_mentions(std::string_view text);
// Adds a name unless it is the sender's or listed already.
void post_recipient_add(std::vector<std::string>& list, std::string_view sender, std::string_view name);
// Addressee texts ("@name", "workers", "all", "verifier", "lead") resolved against the live members.
std::vector<std::string> post_recipients_resolve(const std::vector<SwarmMemberRecord>& members, std::string_view sender,
                                                 const std::vector<std::string>& addressees);

bool is_verifier_name(std::string_view name);
// A line holding DONE (trailing dots and exclamation marks allowed) beside "@" words only.
bool text_says_done(std::string_view text);
bool post_claim_needs_check(const std::optional<std::string>& check_command, bool finished, std::string_view sender,
                            std::string_view text);

// Records one post and delivers it; its number. The caller notifies afterwards.
uint64_t post_submit(SwarmState& swarm, std::string_view sender, const std::vector<std::string>& addressees,
                     std::string_view text, uint64_t at_ms);
// Puts a numbered post into its recipients' inboxes; the members it woke.
std::vector<std::string> post_deliver(SwarmState& swarm, const SwarmPost& post);
// The board's state record of a member that was just changed.
void member_state_notice(SwarmState& swarm, std::string_view name, MemberState state);

// The lead's answer goes, quietly, to the members it mentions whose posts it read. Takes the
// hub lock itself; no hub or no swarm does nothing.
void lead_answer_relay(SwarmHub* hub, std::string_view answer);

// The post framed for its reader: a header naming it, its text indented with tag openings
// defused, and a note that it carries none of the person's authority.
void participant_name_clean(std::string_view name, std::string& out);
void post_wrap_header(uint64_t seq, std::string_view sender, std::string_view reader, std::string& out);
std::string post_wrap_for_reader(uint64_t seq, std::string_view sender, std::string_view reader, std::string_view text);

// The lead's unread posts, framed, marked read on the board; none when there are none.
std::optional<std::string> lead_inbox_take(SwarmState& swarm);
// The same over the hub for the lead's turn: takes the lock, counts a change and notifies when
// it took something.
std::optional<std::string> lead_inbox_take(SwarmHub& hub);

// The posts that start an idle lead's turn: taken as `lead_inbox_take` takes them when a swarm
// is loaded, its lead's own turn does not run and posts wait for it. Takes the lock itself.
std::optional<std::string> lead_wake_posts(SwarmHub& hub);

} // namespace quarnel::agent
