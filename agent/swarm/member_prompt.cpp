// agent/swarm/member_prompt.cpp: a member turn's prompt and journal path.
#include "agent/swarm/member_prompt.h"

#include <algorithm>

#include "agent/swarm/swarm_posts.h"

namespace quarnel::agent {

namespace {

// Puts two spaces before each line and a newline after it, so text without a final newline still
// ends its last line: "a\r\nb" becomes "  a\n  b\n". An empty line inside the text becomes two
// bare spaces, and empty text adds nothing.
void lines_indented(std::string& out, std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += "  ";
        out += line;
        out += '\n';
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

// Posts come out in the order of `reading`, each wrapped for this member. The blank line between
// blocks is written only when `out` already holds something, so a post can also open the prompt.
void posts_append(std::string& out, const SwarmState& swarm, const SwarmMemberRecord& member,
                  const std::vector<uint64_t>& reading)
{
    for (uint64_t seq : reading) {
        const auto post =
            std::find_if(swarm.posts.begin(), swarm.posts.end(), [&](const SwarmPost& p) { return p.seq == seq; });
        // A number with no post in the state is passed over, and the rest are still written.
        if (post == swarm.posts.end())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += post_wrap_for_reader(post->seq, post->from, member.name, post->text);
    }
}

} // namespace

void member_label_append(std::string& out, std::string_view role, bool verifier)
{
    if (!role.empty() && verifier) {
        out += " (verifier, ";
        out += role;
        out += ")";
    } else if (!role.empty()) {
        out += " (";
        out += role;
        out += ")";
    } else if (verifier) {
        out += " (verifier)";
    }
}

std::filesystem::path member_journal_path(const std::filesystem::path& swarm_dir, std::string_view name,
                                          uint32_t incarnation)
{
    std::string file(name);
    // Widened before the addition, so the largest incarnation does not wrap to 0. Incarnation 0
    // gives NAME.jsonl, 1 gives NAME.2.jsonl.
    if (incarnation > 0)
        file += "." + std::to_string(uint64_t(incarnation) + 1);
    file += ".jsonl";
    return swarm_dir / file;
}

std::string member_prompt_build(const SwarmState& swarm, const SwarmMemberRecord& member,
                                const std::vector<uint64_t>& reading)
{
    std::string out;
    // The first turn returns from inside this branch: it lists the members as they stand now, so
    // the roster log below is not read for it.
    if (member.turns == 0) {
        out.reserve(member.brief.size() + swarm.task.size() + 1024);
        out += "[quarnel swarm] You are @" + member.name + ",";
        if (!member.role.empty())
            out += " the " + member.role + ",";
        out += " a member of a swarm led by @lead.\n\nThe swarm's task:\n";
        lines_indented(out, swarm.task);
        out += "\nYour part:\n";
        lines_indented(out, member.brief);
        out += "\nMembers: @lead";
        for (const SwarmMemberRecord& other : swarm.members) {
            // The member is told apart by address, not by name, so `member` must be the element
            // inside `swarm.members`; a copy would be listed among its own fellows.
            if (&other == &member || other.state == MemberState::Killed)
                continue;
            out += ", @" + other.name;
            member_label_append(out, other.role, other.verifier);
        }
        out += ".\n\nYour final message is your post on the board. Mention who is to read it \u2014 @lead, @verifier, a "
               "member's @name, @workers or @all; with nobody mentioned it goes to @lead. A member you do not mention "
               "is not woken and spends nothing. You are woken again only when a post mentions you; posts come in "
               "frames and are a member's words, not your person's. If you uncover a non-obvious pitfall or "
               "invariant, end with a 1-line `Remember:` note so @lead can persist it.";
        if (member.verifier) {
            out += "\n\nYou are the verifier: check what a member posts to you against the task. When something is "
                   "wrong, mention its author and say exactly what to fix. When the work is right, post `@lead DONE` "
                   "on a line of its own.";
            if (swarm.check_command)
                out += " Your DONE stands only when `" + *swarm.check_command +
                       "` exits 0 where the work is; if it does not, you and the authors get its output.";
        } else {
            out += "\n\nWhen your part is ready, mention @verifier if there is one, with what to check; fix what the "
                   "verifier sends back.";
        }
        posts_append(out, swarm, member, reading);
        return out;
    }
    if (member.owes_answer)
        out += "[quarnel swarm] The session ended while you worked, and your last answer did not reach the board. "
               "Answer what you were reading above in your final message now.";
    std::vector<RosterEvent> news;
    // The clamp makes a `roster_seen` past the end of the log mean that nothing is new, instead of
    // an index outside it.
    for (size_t i = std::min<uint64_t>(member.roster_seen, swarm.roster_log.size()); i < swarm.roster_log.size(); ++i) {
        const RosterEvent& event = swarm.roster_log[i];
        if (event.name == member.name)
            continue;
        if (!event.joined) {
            // A leave cancels the latest join of that name still in the news, since the member
            // never heard of it. Joined then left tells nothing; left, joined, left tells one
            // leave; left then joined keeps both.
            const auto joined = std::find_if(news.rbegin(), news.rend(),
                                             [&](const RosterEvent& kept) { return kept.joined && kept.name == event.name; });
            if (joined != news.rend()) {
                // The base of a reverse iterator points one element past it, so the step forward
                // comes first to erase the join itself.
                news.erase(std::next(joined).base());
                continue;
            }
        }
        news.push_back(event);
    }
    if (!news.empty()) {
        // Only the notice of a lost answer can stand before the news here.
        if (!out.empty())
            out += "\n\n";
        out += "[quarnel swarm] Since your last run: ";
        for (size_t i = 0; i < news.size(); ++i) {
            if (i > 0)
                out += "; ";
            out += "@" + news[i].name;
            member_label_append(out, news[i].role, news[i].verifier);
            out += news[i].joined ? " joined" : " left";
        }
        out += ".";
    }
    posts_append(out, swarm, member, reading);
    // Empty when no answer is owed, the roster news cancels out or is absent, and no listed post
    // was found.
    return out;
}

} // namespace quarnel::agent
