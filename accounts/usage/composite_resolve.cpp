// accounts/usage/composite_resolve.cpp: a composite's candidates in the order a turn tries them,
// and the rotation cursor file.
#include "accounts/usage/composite_resolve.h"

#include "accounts/usage/account_switch.h"

#include <algorithm>
#include <mutex>

#include "accounts/usage/limit_registry.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/ascii.h"

namespace quarnel::accounts {
namespace {

// Lists the (model, account) pairs a composite's turn may start on, in the order to try them, and
// remembers in a tab-separated file which pair a turn used. account_resolve_for_turn and
// composite_candidates fetch that cursor, unless the policy is Sticky, and hand it to
// composite_order_candidates, which expands the sources, merges repeats, rotates and sorts.
// composite_cursor_store records the pair that a later call rotates past. The helpers ending in
// _locked expect the pool-cooldowns mutex to be held, while composite_cursor_lookup takes no lock
// itself.
constexpr size_t CURSORS_FILE_MAX_BYTES = 1u << 20;

struct CursorLine {
    std::string name;
    std::string model;
    std::string account;
};

// A file that cannot be read gives no lines, just like one with no cursor yet. Malformed lines are
// skipped, and since cursor_store_locked writes back only what was parsed, the next store drops
// them from the file.
std::vector<CursorLine> cursor_lines_read(const std::filesystem::path& dir) {
    std::vector<CursorLine> lines;
    Result<std::string> text = state::read_text_file((dir / COMPOSITE_CURSORS_FILE_NAME).string(), CURSORS_FILE_MAX_BYTES);
    if (!text)
        return lines;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // On a last line without a line break, end is npos: substr takes all that is left, and the
        // next statement empties rest, which ends the loop.
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t first = line.find('\t');
        if (first == std::string_view::npos)
            continue;
        const size_t second = line.find('\t', first + 1);
        if (second == std::string_view::npos)
            continue;
        // With a name of 4 characters and a model of 2, the tabs are at 4 and 7, so the model is
        // the 2 characters from 5; a third tab would stay in the account.
        CursorLine parsed{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)),
                          std::string(line.substr(second + 1))};
        if (parsed.name.empty() || parsed.model.empty() || parsed.account.empty())
            continue;
        lines.push_back(std::move(parsed));
    }
    return lines;
}

// A field with a tab or a line break would split into other fields or lines on the next read.
bool cursor_field_ok(std::string_view field) {
    return !field.empty() && field.find_first_of("\t\r\n") == std::string_view::npos;
}

// Hold the mutex: this reads the whole file, changes one line and writes everything back, so a
// second writer in between would lose its change. The label's marker is stripped and ASCII case
// ignored, so differing spellings find the same line, which keeps the name it was first written
// with.
void cursor_store_locked(const std::filesystem::path& dir, std::string_view label, std::string_view model,
                         std::string_view account) {
    const std::string_view name = label_strip_marker(label);
    if (!cursor_field_ok(name) || !cursor_field_ok(model) || !cursor_field_ok(account))
        return;
    std::vector<CursorLine> lines = cursor_lines_read(dir);
    auto same = [&](const CursorLine& line) { return text::ascii_equal_nocase(line.name, name); };
    if (auto found = std::ranges::find_if(lines, same); found != lines.end()) {
        found->model = std::string(model);
        found->account = std::string(account);
    } else {
        lines.push_back(CursorLine{std::string(name), std::string(model), std::string(account)});
    }
    std::string text;
    for (const CursorLine& line : lines)
        text += line.name + "\t" + line.model + "\t" + line.account + "\n";
    if (!platform::create_directories(dir, 0700))
        return;
    (void)state::write_file_atomic(dir / COMPOSITE_CURSORS_FILE_NAME, text); // a lost position only repeats a source
}

// The directory of the installed pool-cooldowns file; call with the mutex held.
std::optional<std::filesystem::path> cursor_dir_locked() {
    const std::optional<std::filesystem::path>& path = pool_cooldowns_path_locked();
    if (!path || !path->has_parent_path())
        return std::nullopt;
    return path->parent_path();
}

struct Ranked {
    CompositeCandidate candidate;
    // Stays true only while every source that yields the candidate is a reserve one.
    bool reserve = false;
};

// LeastUsed: accounts with a usage reading first, least used first; the rest after, in order.
void least_used_sort(std::vector<CompositeCandidate>& list, uint64_t now_s) {
    struct Keyed {
        bool known;
        uint32_t used;
    };
    // Each reading is taken once, before the sort, so the comparison stays consistent even if the
    // registry changes meanwhile.
    std::vector<Keyed> keys;
    for (const CompositeCandidate& candidate : list) {
        const std::optional<uint16_t> used = limit_registry_account_status(candidate.account, candidate.model, now_s);
        keys.push_back({used.has_value(), used.value_or(0)});
    }
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Readings of 700, none and 300 give the order 2, 0, 1. Two equal readings, or two missing
    // ones, compare as equal, and the stable sort leaves them as they came, so an earlier rotation
    // still decides between them.
    std::ranges::stable_sort(order, [&](size_t a, size_t b) {
        if (keys[a].known != keys[b].known)
            return keys[a].known;
        return keys[a].known && keys[a].used < keys[b].used;
    });
    std::vector<CompositeCandidate> sorted;
    for (size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

} // namespace

std::vector<std::string> source_accounts_expand(const CompositeSource& source, std::span<const std::string> known) {
    if (!source.accounts.empty())
        return source.accounts;
    return source_accounts(known, source.account);
}

// The steps depend on their order: repeats are merged before the split into ordinary and reserve,
// agy-cli candidates go before the rotation, and the least-used sort follows it so that ties take
// turns.
std::vector<CompositeCandidate> composite_order_candidates(const CompositeAccount& composite,
                                                           std::span<const std::string> known, uint64_t now_s,
                                                           const std::optional<CompositeCursor>& cursor) {
    std::vector<Ranked> all;
    for (const CompositeSource& source : composite.sources)
        for (std::string& account : source_accounts_expand(source, known)) {
            CompositeCandidate candidate{source.model, std::move(account)};
            auto same = [&](const Ranked& r) { return r.candidate == candidate; };
            // A pair met again keeps its first place, and becomes ordinary if either source is:
            // true && false gives false.
            if (auto met = std::ranges::find_if(all, same); met != all.end())
                met->reserve = met->reserve && source.reserve;
            else
                all.push_back(Ranked{std::move(candidate), source.reserve});
        }
    std::vector<CompositeCandidate> ordinary;
    std::vector<CompositeCandidate> reserve;
    for (Ranked& ranked : all)
        (ranked.reserve ? reserve : ordinary).push_back(std::move(ranked.candidate));

    auto is_agy = [](const CompositeCandidate& c) { return account_provider_part(c.account) == "agy-cli"; };
    // Only the ordinary list decides: one candidate of another provider in it removes agy-cli from
    // both lists. When it is empty, all_of is true and nothing is removed.
    if (!std::ranges::all_of(ordinary, is_agy)) {
        std::erase_if(ordinary, is_agy);
        std::erase_if(reserve, is_agy);
    }

    if (composite.policy != CompositePolicy::Sticky && cursor && !ordinary.empty()) {
        auto at = std::ranges::find_if(ordinary, [&](const CompositeCandidate& c) {
            return c.model == cursor->model && c.account == cursor->account;
        });
        // With A, B, C and the cursor at A, the order becomes B, C, A. A cursor at C, or one no
        // longer in the list, leaves A first.
        if (at != ordinary.end() && at + 1 != ordinary.end())
            std::ranges::rotate(ordinary, at + 1);
    }
    if (composite.policy == CompositePolicy::LeastUsed) {
        least_used_sort(ordinary, now_s);
        least_used_sort(reserve, now_s);
    }
    // Reserve candidates are not rotated and follow all the ordinary ones, however little they are
    // used.
    for (CompositeCandidate& candidate : reserve)
        ordinary.push_back(std::move(candidate));
    return ordinary;
}

std::vector<CompositeCandidate> account_resolve_for_turn(const CompositeAccount& composite,
                                                         std::span<const std::string> known, uint64_t now_s) {
    std::optional<CompositeCursor> cursor;
    if (composite.policy != CompositePolicy::Sticky)
        cursor = composite_cursor_read(composite.name);
    return composite_order_candidates(composite, known, now_s, cursor);
}

std::vector<CompositeCandidate> composite_candidates(const std::vector<CompositeAccount>& composites,
                                                     std::string_view label,
                                                     const std::optional<std::filesystem::path>& cursor_dir,
                                                     std::span<const std::string> known, uint64_t now_s) {
    const CompositeAccount* composite = account_find_by_label(composites, label);
    if (!composite)
        return {};
    std::optional<CompositeCursor> cursor;
    // A given directory is read directly, without the mutex that composite_cursor_read takes; the
    // lookup uses the composite's own name, not the label.
    if (composite->policy != CompositePolicy::Sticky)
        cursor = cursor_dir ? composite_cursor_lookup(*cursor_dir, composite->name) : composite_cursor_read(composite->name);
    return composite_order_candidates(*composite, known, now_s, cursor);
}

std::optional<CompositeCursor> composite_cursor_read(std::string_view name) {
    // Held from finding the directory to the end of the read, as cursor_dir_locked requires.
    std::lock_guard lock(pool_cooldowns_mutex());
    const std::optional<std::filesystem::path> dir = cursor_dir_locked();
    if (!dir)
        return std::nullopt;
    return composite_cursor_lookup(*dir, name);
}

std::optional<CompositeCursor> composite_cursor_lookup(const std::filesystem::path& dir, std::string_view name) {
    const std::string_view wanted = label_strip_marker(name);
    for (CursorLine& line : cursor_lines_read(dir))
        if (text::ascii_equal_nocase(line.name, wanted))
            return CompositeCursor{std::move(line.model), std::move(line.account)};
    return std::nullopt;
}

void composite_cursor_store(std::string_view name, std::string_view model, std::string_view account) {
    std::lock_guard lock(pool_cooldowns_mutex());
    if (const std::optional<std::filesystem::path> dir = cursor_dir_locked())
        cursor_store_locked(*dir, name, model, account);
}

// The first source that serves the account with this model decides. If it has no effort of its
// own, the composite's is used, even when a later source that also matches has one.
std::optional<std::string> composite_effort_for(const CompositeAccount& composite, std::string_view account,
                                                std::string_view model, std::span<const std::string> known) {
    for (const CompositeSource& source : composite.sources) {
        bool serves = false;
        if (!source.accounts.empty())
            serves = std::ranges::find(source.accounts, account) != source.accounts.end();
        else if (source.account == account || source.account == account_provider_part(account))
            serves = true;
        else {
            // Depends on `known`, whereas the direct comparisons above can match even when the
            // caller leaves that list empty.
            const std::vector<std::string> expanded = source_accounts_expand(source, known);
            serves = std::ranges::find(expanded, account) != expanded.end();
        }
        if (serves && source.model == model)
            return source.effort ? source.effort : composite.effort;
    }
    return composite.effort;
}

std::string composite_no_sources_message(std::string_view name, bool russian) {
    return state::fill_placeholders(
        state::translate_message(russian, "the composite «{}» has no sources: add one in /accounts → Composites"), {name});
}

std::string composite_unavailable_message(const CompositeAccount& composite, bool russian) {
    // Views into the composite's sources, so no text is copied here. Each model is listed once, in
    // order of first appearance: sources with M1, M2, M1 give «M1», «M2».
    std::vector<std::string_view> models;
    for (const CompositeSource& source : composite.sources)
        if (std::ranges::find(models, source.model) == models.end())
            models.push_back(source.model);
    std::string listed;
    for (std::string_view model : models) {
        if (!listed.empty())
            listed += ", ";
        listed += "«";
        listed += model;
        listed += "»";
    }
    // The name fills the first placeholder and the joined model list the second.
    return state::fill_placeholders(
        state::translate_message(russian, "the composite «{}» has nowhere to start: no account of its sources serves "
                                          "{} — see /accounts → Composites"),
        {composite.name, listed});
}

std::string composite_unavailable_message(const CompositeAccount& composite) {
    return composite_unavailable_message(composite, state::lang_translates_now());
}

} // namespace quarnel::accounts
