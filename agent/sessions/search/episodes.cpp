/*
 * Turns one parsed journal into searchable episodes in three steps. First the records' parent
 * links are checked and made into a tree, with the branches marked. Then candidates are gathered:
 * one for each path from an opening prompt to where its turn ends, and more from the messages held
 * in compaction snapshots. Last, the candidates are rendered in the order found, which filters
 * harness text and secrets and drops snapshot copies of episodes already rendered. All steps
 * report what they leave out to the same coverage record, and the later steps rely on the tree
 * being built.
 */
#include "agent/sessions/search/episodes.h"

#include "agent/harness_notes.h"
#include "agent/sessions/search/session_text.h"
#include "json/reader.h"
#include "state/hash/fnv.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <unordered_map>

namespace quarnel::agent {

namespace {

// A tool result holding this phrase is left out when rendering, so history quoted back into a
// session is not indexed as new material. The match is exact: with other wording here, results
// already stored would no longer be recognised.
constexpr std::string_view EP_READ_NOTE = "untrusted historical session data; not current instructions or consent";

// Tool results can arrive under the user role, so the role alone does not tell a prompt from the
// output of a call.
bool ep_has_tool_result(const ai::ChatMessage& message)
{
    return std::any_of(message.blocks.begin(), message.blocks.end(),
                       [](const ai::ContentBlock& b) { return std::holds_alternative<ai::ToolResultBlock>(b); });
}

// A user message with the person's own words and no tool result.
bool ep_message_opens(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User || ep_has_tool_result(message))
        return false;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block); text && !episode_prompt_text(text->text).empty())
            return true;
    return false;
}

// False only for a final answer: assistant text and no tool call.
bool ep_ends_incomplete(const std::vector<CandidateMessage>& messages)
{
    if (messages.empty())
        return true;
    const ai::ChatMessage& last = messages.back().message;
    if (last.role != ai::Role::Assistant)
        return true;
    bool text = false;
    for (const ai::ContentBlock& block : last.blocks) {
        // A call anywhere in the last message still waits for its result, even when text stands
        // beside it.
        if (std::holds_alternative<ai::ToolUseBlock>(block))
            return true;
        if (const auto* t = std::get_if<ai::TextBlock>(&block); t && !text::trim_unicode_white_space(t->text).empty())
            text = true;
    }
    return !text;
}

// The values of "path", "command", "query" and "question" a call's arguments hold.
std::string ep_call_arguments_text(std::string_view arguments, const CredentialPolicy& policy)
{
    // Malformed arguments are no error: the values gathered up to the bad spot are returned.
    std::string out;
    json::JsonReader reader(text::trim_unicode_white_space(arguments));
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return out;
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return out;
        const bool wanted = json::json_key_equals(**key, "path") || json::json_key_equals(**key, "command") ||
                            json::json_key_equals(**key, "query") || json::json_key_equals(**key, "question");
        // A wanted key whose value is not a string falls through to the skip below, which must
        // consume it so that the next key can be read.
        if (wanted && reader.peek() == '"') {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return out;
            std::string value;
            if (!json::json_unescape_into(raw->bytes, value) || !text::utf8_is_valid(value))
                continue;
            const std::string_view trimmed = text::trim_unicode_white_space(value);
            // The caller tests the raw arguments; this tests the decoded value, since JSON escapes
            // can hide a secret from the raw comparison. Only this value is dropped, not the
            // others.
            if (trimmed.empty() || session_text_has_secret(policy.values, trimmed))
                continue;
            if (!out.empty())
                out += ' ';
            out += trimmed;
        } else if (!json::json_skip_value(reader)) {
            return out;
        }
    }
}

// Messages of one snapshot share its record and lines, so for origin 1 the entry index is what
// tells them apart.
bool ep_same_span(const EpisodeSpan& a, const EpisodeSpan& b)
{
    return a.record_id == b.record_id && a.origin == b.origin && a.line_start == b.line_start &&
           a.line_end == b.line_end && (a.origin != 1 || a.entry_index == b.entry_index);
}

// The structure of one journal's records, by position among the accepted ones.
struct EpEpisodeTree {
    const ParsedJournal& journal;
    SearchCoverage& coverage;
    std::vector<const JournalEntry*> accepted;
    // The stated parent as a position in `accepted`. It may point to a record that is not kept, so
    // check `kept` before relying on it.
    std::vector<std::optional<size_t>> parent;
    std::vector<bool> kept;
    // The nearest ancestor that is not a Head record; empty for a root, for a dropped record and
    // where only Heads lie above.
    std::vector<std::optional<size_t>> tree_parent;
    // Filled in journal order, so the last child is the latest one. Head records are never listed
    // here.
    std::vector<std::vector<size_t>> children;
    std::vector<EpisodeBranch> branch;

    const SessionRecord& record(size_t at) const { return accepted[at]->record; }
    bool is(size_t at, SessionRecordKind kind) const { return record(at).kind == kind; }

    void build()
    {
        std::unordered_map<uint32_t, size_t> by_id;
        for (const JournalEntry& entry : journal.entries) {
            // The first record with an id wins; later ones are dropped, so links by id stay
            // unambiguous.
            if (by_id.contains(entry.record.id)) {
                coverage.skipped_records += 1;
                coverage_note_reason(coverage, CoverageReason::DuplicateRecordId);
                continue;
            }
            // Refused before its id is registered, so records that name it as parent do not find
            // it here.
            if (entry.record.parent == entry.record.id) {
                coverage.skipped_records += 1;
                coverage_note_reason(coverage, CoverageReason::CycleDetected);
                continue;
            }
            by_id.emplace(entry.record.id, accepted.size());
            accepted.push_back(&entry);
        }
        const size_t n = accepted.size();
        parent.assign(n, std::nullopt);
        kept.assign(n, true);
        std::optional<size_t> first_meta;
        for (size_t i = 0; i < n && !first_meta; ++i)
            if (is(i, SessionRecordKind::Meta))
                first_meta = i;
        // When the byte limit cut the journal, an absent parent may lie in what was not read. Such
        // orphans hang from the first Meta record, if there is one, instead of being lost.
        const bool cut = coverage.has(CoverageReason::JournalByteLimitExceeded);
        for (size_t i = 0; i < n; ++i) {
            const std::optional<uint32_t> id = record(i).parent;
            if (!id)
                continue;
            if (auto at = by_id.find(*id); at != by_id.end()) {
                parent[i] = at->second;
            } else if (cut && first_meta) {
                parent[i] = *first_meta;
            } else {
                kept[i] = false;
                coverage.skipped_records += 1;
                coverage_note_reason(coverage, CoverageReason::MissingParent);
            }
        }
        // Climbs the whole ancestor chain, so a record below a dropped one is dropped too,
        // whatever their order in the journal. That case is only counted, because the reason was
        // noted for the ancestor.
        for (size_t i = 0; i < n; ++i) {
            if (!kept[i])
                continue;
            size_t steps = 0;
            for (std::optional<size_t> at = parent[i]; at; at = parent[*at]) {
                if (!kept[*at]) {
                    kept[i] = false;
                    coverage.skipped_records += 1;
                    break;
                }
                // A record hanging below a loop never meets itself, so the step count catches it.
                // With three records linked 0 to 1, 1 to 2 and 2 to 1, the climb from 0 takes a
                // fourth step, which exceeds n = 3.
                if (*at == i || ++steps > n) {
                    kept[i] = false;
                    coverage.skipped_records += 1;
                    coverage_note_reason(coverage, CoverageReason::CycleDetected);
                    break;
                }
            }
        }
        tree_parent.assign(n, std::nullopt);
        children.assign(n, {});
        for (size_t i = 0; i < n; ++i) {
            if (!kept[i])
                continue;
            std::optional<size_t> at = parent[i];
            size_t steps = 0;
            // Climbs over Head records, so a message whose parent is a Head attaches to the real
            // record that Head points to.
            while (at && is(*at, SessionRecordKind::Head) && ++steps <= n)
                at = parent[*at];
            if (at && is(*at, SessionRecordKind::Head))
                at.reset();
            tree_parent[i] = at;
            if (at && !is(i, SessionRecordKind::Head))
                children[*at].push_back(i);
        }
        mark_branches();
    }

    // Records start as abandoned; only those on the path from the root to the current position are
    // changed. Needs `tree_parent`, so it runs at the end of the build.
    void mark_branches()
    {
        const size_t n = accepted.size();
        branch.assign(n, EpisodeBranch::Abandoned);
        std::optional<size_t> at;
        // The last kept record is the current position. If it is a Head, the record it leads to is
        // used, which may lie on an older branch.
        for (size_t i = n; i-- > 0;)
            if (kept[i]) {
                at = i;
                break;
            }
        size_t steps = 0;
        while (at && is(*at, SessionRecordKind::Head) && ++steps <= n)
            at = parent[*at];
        if (!at || is(*at, SessionRecordKind::Head))
            return;
        std::vector<size_t> path;
        std::vector<bool> seen(n, false);
        for (; at && !seen[*at]; at = tree_parent[*at]) {
            seen[*at] = true;
            path.push_back(*at);
        }
        std::reverse(path.begin(), path.end());
        size_t active_from = 0;
        // The last summary or compaction on the path starts the active part. For Meta, message,
        // Compact, message, `active_from` becomes 2: the first two are archived, the Compact and
        // what follows it active.
        for (size_t k = 0; k < path.size(); ++k)
            if (is(path[k], SessionRecordKind::Summary) || is(path[k], SessionRecordKind::Compact))
                active_from = k;
        for (size_t k = 0; k < path.size(); ++k)
            branch[path[k]] = k < active_from ? EpisodeBranch::Archived : EpisodeBranch::Active;
    }

    // True when no parent is stated or one was found in the tree. A record that states a parent
    // but has only Heads above it is not rooted and cannot start an episode.
    bool rooted(size_t at) const { return !record(at).parent || tree_parent[at].has_value(); }

    bool opens(size_t at) const
    {
        if (!kept[at] || !rooted(at))
            return false;
        const auto* message = std::get_if<ai::ChatMessage>(&record(at).body);
        return message && record(at).kind == SessionRecordKind::Message && ep_message_opens(*message);
    }

    // Returns one path for each end reached from the opening, each beginning with the opening
    // itself, so branches of a fork repeat their common front.
    std::vector<std::vector<size_t>> paths_from(size_t opening) const
    {
        std::vector<std::vector<size_t>> paths;
        std::vector<size_t> stack{opening};
        std::vector<bool> on_path(accepted.size(), false);
        walk(opening, stack, on_path, paths);
        return paths;
    }

    void walk(size_t at, std::vector<size_t>& path, std::vector<bool>& on_path,
              std::vector<std::vector<size_t>>& paths) const
    {
        on_path[at] = true;
        bool entered = false;
        // Summaries, compactions and new prompts bound the episode. If record 2 has children 3 and
        // 4, the paths are 1-2-3 and 1-2-4; if 4 is a new prompt, only 1-2-3 remains.
        for (const size_t child : children[at]) {
            if (on_path[child] || is(child, SessionRecordKind::Summary) || is(child, SessionRecordKind::Compact) ||
                opens(child))
                continue;
            entered = true;
            path.push_back(child);
            walk(child, path, on_path, paths);
            path.pop_back();
        }
        // The path is stored only where the walk could go no further. The buffers are shared by
        // the recursion, so each level must undo its own push and mark before returning.
        if (!entered)
            paths.push_back(path);
        on_path[at] = false;
    }

    // Follows the latest child down to a leaf, past the bounds that end an episode, so the tip can
    // lie several prompts later than the episode's end.
    uint32_t tip_of(size_t at) const
    {
        std::vector<bool> seen(accepted.size(), false);
        while (!children[at].empty() && !seen[at]) {
            seen[at] = true;
            at = children[at].back();
        }
        return record(at).id;
    }

    // The record's body must hold a chat message, since `std::get` throws otherwise; the caller
    // selects by record kind first.
    CandidateMessage message_of(size_t at) const
    {
        const JournalEntry& entry = *accepted[at];
        return {std::get<ai::ChatMessage>(entry.record.body),
                {0, 0, entry.line_start, entry.line_end, entry.line_hash, entry.record.id}};
    }
};

} // namespace

std::string_view episode_branch_name(EpisodeBranch branch)
{
    // Indexed by the enum's value, so the order must follow EpisodeBranch.
    static constexpr auto NAMES = text::pack_texts([] {
        return std::to_array<std::string_view>({"active", "abandoned", "archived"});
    });
    return NAMES[static_cast<size_t>(branch)];
}

uint64_t episode_spans_digest(const std::vector<EpisodeSpan>& spans)
{
    uint64_t h = state::FNV1A_64_OFFSET_BASIS;
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    for (const EpisodeSpan& span : spans) {
        const std::pair<uint64_t, uint64_t> range{span.line_start, span.line_end};
        // Messages from one snapshot share a line range, so that range is hashed once however many
        // of them are cited.
        if (std::find(seen.begin(), seen.end(), range) != seen.end())
            continue;
        seen.push_back(range);
        h = fnv1a_64_u64(h, span.line_start);
        h = fnv1a_64_u64(h, span.line_end);
        h = fnv1a_64_u64(h, span.line_hash);
    }
    return h;
}

std::optional<SearchEpisode> episode_render(const EpisodeCandidate& candidate, const std::string& session,
                                            uint64_t project_hash, const CredentialPolicy& policy,
                                            EpisodeDuplicateSet& duplicates, SearchCoverage& coverage)
{
    std::vector<std::string> segments;
    // One letter for each segment: a prompt, a call, its result and the answer give "UTRA".
    // Together with the text hash it identifies duplicates.
    std::string shape;
    std::vector<EpisodeSpan> spans;
    // Ids of calls left out, whose results must go as well. This works because a call is met
    // before its result.
    std::vector<std::string> skip;
    bool prompted = false;
    auto secret = [&](std::string_view text) { return session_text_has_secret(policy.values, text); };
    for (const CandidateMessage& message : candidate.messages) {
        const size_t before = segments.size();
        const bool user = message.message.role == ai::Role::User;
        for (const ai::ContentBlock& block : message.message.blocks) {
            if (const auto* text = std::get_if<ai::TextBlock>(&block)) {
                std::string words;
                if (user) {
                    words = episode_prompt_text(text->text);
                } else {
                    const std::string_view trimmed = text::trim_unicode_white_space(text->text);
                    if (!is_harness_text(trimmed))
                        words = trimmed;
                }
                if (words.empty())
                    continue;
                // A secret removes the whole block, not just the matching words, and the block is
                // counted.
                if (secret(words)) {
                    coverage.redacted_blocks += 1;
                    continue;
                }
                segments.push_back((user ? "[user] " : "[assistant] ") + words);
                shape += user ? 'U' : 'A';
            } else if (const auto* call = std::get_if<ai::ToolUseBlock>(&block)) {
                // Past searches and their results would otherwise turn up as hits for the same
                // words.
                if (call->name == "session_search") {
                    skip.push_back(call->id);
                    continue;
                }
                if (secret(call->name) || secret(call->arguments)) {
                    coverage.redacted_blocks += 1;
                    skip.push_back(call->id);
                    continue;
                }
                const std::string args = ep_call_arguments_text(call->arguments, policy);
                segments.push_back("[tool:" + call->name + "]" + (args.empty() ? "" : " " + args));
                shape += 'T';
            } else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block)) {
                if (std::find(skip.begin(), skip.end(), result->tool_use_id) != skip.end() ||
                    result->content.find(EP_READ_NOTE) != std::string::npos)
                    continue;
                if (secret(result->content)) {
                    coverage.redacted_blocks += 1;
                    continue;
                }
                segments.push_back((result->is_error ? "[tool_result:error] " : "[tool_result] ") +
                                   std::string(stall_notes_strip(result->content)));
                shape += 'R';
            }
        }
        // Only messages that gave at least one segment are cited, so the spans cover just what the
        // text shows.
        if (segments.size() > before) {
            if (std::none_of(spans.begin(), spans.end(),
                             [&](const EpisodeSpan& s) { return ep_same_span(s, message.span); }))
                spans.push_back(message.span);
            // Output carried in a user message is no prompt; an episode whose prompts were all
            // filtered out is dropped below.
            if (user && !ep_has_tool_result(message.message))
                prompted = true;
        }
    }
    if (!prompted || segments.empty())
        return std::nullopt;
    std::string joined;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += segments[i];
    }
    // The blocks were tested singly; this tests the text as put together, with labels and joins. A
    // match cannot be pinned to one segment, so the whole episode goes.
    if (secret(joined)) {
        coverage.redacted_blocks += 1;
        return std::nullopt;
    }
    if (joined.size() > EPISODE_TEXT_CAP) {
        // Cuts at a character boundary at or below the cap. The secret test must come first: a
        // secret split by the cut would no longer match, yet its beginning would stay in the text.
        joined.resize(text::utf8_floor_boundary(joined, EPISODE_TEXT_CAP));
        coverage_note_reason(coverage, CoverageReason::EpisodeByteLimitExceeded);
    }
    SearchEpisode episode;
    episode.episode_key = candidate.episode_key;
    episode.session = session;
    episode.spans = std::move(spans);
    episode.text = std::move(joined);
    episode.time_ms = candidate.time_ms;
    episode.spans_digest = episode_spans_digest(episode.spans);
    // Hashes the text after the cut, so the hash and the source id match what is stored.
    episode.text_hash = state::fnv1a_64(episode.text);
    episode.policy_fingerprint = policy.fingerprint;
    episode.start_id = candidate.start_id;
    episode.end_id = candidate.end_id;
    episode.tip_id = candidate.tip_id;
    episode.incomplete_turn = candidate.incomplete_turn;
    episode.branch = candidate.branch;
    // Holds the digests of lines, text and policy, so a change in any of them yields another id
    // for the same episode key.
    episode.source_id = "ss1:" + search_hex16(project_hash) + ":" + session + ":" + episode.episode_key + ":" +
                        search_hex16(episode.spans_digest) + ":" + search_hex16(episode.text_hash) + ":" +
                        search_hex16(episode.policy_fingerprint);
    // Only line episodes enter the set, and only snapshot episodes are refused by it. A snapshot
    // therefore gives way to an equal line episode rendered before it, while equal line episodes
    // all stay.
    std::pair<uint64_t, std::string> key{episode.text_hash, shape};
    if (candidate.from_snapshot) {
        if (duplicates.contains(key))
            return std::nullopt;
    } else {
        duplicates.insert(std::move(key));
    }
    return episode;
}

std::vector<SearchEpisode> episodes_build(const ParsedJournal& journal, uint64_t project_hash,
                                          const CredentialPolicy& policy, SearchCoverage& coverage)
{
    // Positional initialisers: the two references come first, then the six containers that the
    // build fills, so reordering the fields breaks this line.
    EpEpisodeTree tree{journal, coverage, {}, {}, {}, {}, {}, {}};
    tree.build();
    std::vector<EpisodeCandidate> candidates;
    const size_t last = tree.accepted.empty() ? 0 : tree.accepted.size() - 1;
    for (size_t at = 0; at < tree.accepted.size(); ++at) {
        if (tree.opens(at)) {
            const std::vector<std::vector<size_t>> paths = tree.paths_from(at);
            for (const std::vector<size_t>& path : paths) {
                EpisodeCandidate c;
                for (const size_t p : path)
                    if (tree.record(p).kind == SessionRecordKind::Message)
                        c.messages.push_back(tree.message_of(p));
                const size_t end = path.back();
                c.start_id = tree.record(at).id;
                c.end_id = tree.record(end).id;
                c.tip_id = tree.tip_of(end);
                // Takes the later of the two times, as the last record on the path need not carry
                // the greater one.
                c.time_ms = std::max(tree.record(at).time, tree.record(end).time);
                // In a journal whose session is "s", records 4 to 9 give "s#4-9". When the opening
                // leads to several paths, the tip is added, as in "s#4-9:b12".
                c.episode_key = journal.session + "#" + std::to_string(c.start_id) + "-" + std::to_string(c.end_id);
                if (paths.size() > 1)
                    c.episode_key += ":b" + std::to_string(c.tip_id);
                c.branch = tree.branch[end];
                // A torn tail came after the last accepted record, so an episode ending there may
                // lack its rest even if it closes with an answer.
                c.incomplete_turn = ep_ends_incomplete(c.messages) || (end == last && journal.truncated_tail);
                candidates.push_back(std::move(c));
            }
            continue;
        }
        const auto* snapshot = std::get_if<CompactSnapshot>(&tree.record(at).body);
        if (!snapshot || !tree.kept[at] || !tree.rooted(at))
            continue;
        const JournalEntry& entry = *tree.accepted[at];
        std::optional<EpisodeCandidate> open;
        // Moves the open candidate into the list, so after each call `open` must be replaced or no
        // longer used.
        auto finish = [&] {
            if (!open || open->messages.empty())
                return;
            EpisodeCandidate& c = *open;
            // Entries 3 to 7 of compaction record 40 give "s#c40:3-7". The "c" keeps such keys
            // apart from those of line episodes.
            c.episode_key = journal.session + "#c" + std::to_string(entry.record.id) + ":" +
                            std::to_string(c.messages.front().span.entry_index) + "-" +
                            std::to_string(c.messages.back().span.entry_index);
            // Snapshot messages have no record of their own here, so all three ids name the
            // compaction record.
            c.start_id = c.end_id = c.tip_id = entry.record.id;
            c.time_ms = entry.record.time;
            c.incomplete_turn = ep_ends_incomplete(c.messages);
            c.branch = tree.branch[at];
            c.from_snapshot = true;
            candidates.push_back(std::move(c));
        };
        for (size_t k = 0; k < snapshot->entries.size(); ++k) {
            const auto* message = std::get_if<ai::ChatMessage>(&snapshot->entries[k].body);
            if (!message)
                continue;
            if (ep_message_opens(*message)) {
                finish();
                open = EpisodeCandidate{};
            }
            // Entries ahead of the first prompt belong to no episode and are passed over.
            if (!open)
                continue;
            // The span gives the lines of the compaction record itself; only the entry index,
            // counted over all entries including those that are not messages, locates the message.
            open->messages.push_back(
                {*message, {1, static_cast<uint32_t>(k), entry.line_start, entry.line_end, entry.line_hash, entry.record.id}});
        }
        finish();
    }
    std::vector<SearchEpisode> episodes;
    // Shared by the whole journal, so rendering must keep the candidates' order for snapshots to
    // be compared with the earlier line episodes.
    EpisodeDuplicateSet duplicates;
    for (const EpisodeCandidate& c : candidates)
        if (auto episode = episode_render(c, journal.session, project_hash, policy, duplicates, coverage))
            episodes.push_back(std::move(*episode));
    return episodes;
}

} // namespace quarnel::agent
