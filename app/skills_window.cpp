// app/skills_window.cpp: the skills window's tree, search, marks, jobs, card and answers.
#include "app/skills_window.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "session/app_event_parts.h"
#include "state/lang/ui_text.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

constexpr std::string_view SKILLS_DOT = " \xC2\xB7 ";
// Both labels are ui_text keys as well as headings. The first heads installed skills absent from
// an early list, the second those absent from a final one; sk_row_path treats the two as the same
// heading.
constexpr std::string_view SKILLS_NOT_LISTED_YET = "not listed yet";
constexpr std::string_view SKILLS_NOT_IN_CATALOG = "not in the catalog";

// Display text goes through here before it lands in a row, title or status. The raw source and id
// are kept separately in the row, since skills are matched by their raw strings.
std::string sk_safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

std::string sk_clean(std::string_view text) { return sk_safe(text::trim_unicode_white_space(text)); }

bool sk_header(const SkillsRow& row) { return row.kind != SkillsRowKind::Skill; }

// Splits on Unicode white space. The returned views point into the caller's text, so that text has
// to outlive them.
std::vector<std::string_view> sk_words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    text = text::trim_unicode_white_space(text);
    while (!text.empty()) {
        const text::FirstWord split = text::split_first_unicode_word(text);
        if (!split.word.empty())
            words.push_back(split.word);
        // The remainder has to shrink on each pass; without this stop, a split that consumes
        // nothing would loop forever.
        if (split.rest.size() >= text.size())
            break;
        text = split.rest;
    }
    return words;
}

// Collapses every run of white space, line breaks included, to one space, so a description of
// several lines fits a single line: "a", a line break and "b" give "a b".
std::string sk_words_joined(std::string_view text)
{
    std::string out;
    for (std::string_view word : sk_words_of(text))
        out.append(out.empty() ? "" : " ").append(word);
    return out;
}

std::string sk_tag_label(std::string_view tag)
{
    if (tag == "official" || tag == "trending" || tag == "all-time" || tag == "project")
        return state::ui_text(tag);
    return std::string(tag);
}

// Tells the built-in headings, which go through ui_text, from free group names, which are shown as
// they came. The three leads match by prefix because more text follows them, as in "search · pdf".
bool sk_known_group_label(std::string_view label)
{
    if (label == "project" || label == "official" || label == "trending" || label == "all-time" ||
        label == SKILLS_NOT_LISTED_YET || label == SKILLS_NOT_IN_CATALOG)
        return true;
    for (std::string_view lead : {"trending \xC2\xB7 ", "popular \xC2\xB7 ", "search \xC2\xB7 "})
        if (label.starts_with(lead))
            return true;
    return false;
}

SkillsRow sk_row_header(SkillsRowKind kind, std::string_view text, uint32_t depth)
{
    SkillsRow row;
    row.kind = kind;
    const std::string trimmed(text::trim_unicode_white_space(text));
    // A source header is never translated, even when its text equals a built-in label, because the
    // kind is tested first.
    row.label = sk_safe(kind == SkillsRowKind::GroupHeader && sk_known_group_label(trimmed) ? state::ui_text(trimmed) : trimmed);
    row.title = row.label;
    // Title and detail start as the bare label. sk_rows_push_group later replaces them for source
    // headers, and skills_mark_boxes for group headers, once the members are known.
    row.detail = row.label;
    row.depth = depth;
    return row;
}

// Joins name, source and install count with dots, leaving out empty parts. Under a source header
// the source is dropped, as the header already shows it.
std::string sk_row_title(std::string_view name, std::string_view source, std::string_view installs, bool under_source)
{
    std::string title(name);
    if (!source.empty() && !under_source)
        title.append(SKILLS_DOT).append(source);
    if (!installs.empty())
        title.append(SKILLS_DOT).append(installs);
    return title;
}

SkillsRow sk_row_skill(const session::SkillsEntry& skill, uint32_t depth, bool under_source)
{
    SkillsRow row;
    const std::string id = sk_clean(skill.id);
    const std::string name = sk_clean(skill.name);
    const std::string source = sk_clean(skill.source);
    const std::string group = sk_clean(skill.group);
    const std::string installs = format_installs_count(skill.installs);
    row.label = name.empty() ? id : name;
    row.title = sk_row_title(row.label, source, installs, under_source);
    // The full title names the source even for a row under a source header, for places where that
    // header is not in sight.
    row.full_title = sk_row_title(row.label, source, installs, false);
    if (!source.empty())
        row.detail = source;
    else {
        row.detail = id;
        if (!group.empty())
            row.detail.append(SKILLS_DOT).append(sk_tag_label(group));
    }
    if (!installs.empty())
        row.detail.append(SKILLS_DOT).append(installs).append(" ").append(state::ui_text("installs"));
    row.description = sk_safe(sk_words_joined(skill.description));
    // An empty source marks a local skill. The note becomes part of the description and so of
    // search_key below, which means that searching for its words finds local skills.
    if (skill.source.empty())
        row.description.append(row.description.empty() ? "" : std::string(SKILLS_DOT)).append(state::ui_text("local skill \xC2\xB7 read-only"));
    row.id_key = text::unicode_lowercase(id);
    row.name_key = text::unicode_lowercase(row.label);
    row.source_key = text::unicode_lowercase(source);
    // The spaces between the parts keep a query word from matching across the end of one field and
    // the start of the next.
    row.search_key = row.id_key + " " + row.name_key + " " + row.source_key + " " + text::unicode_lowercase(row.description);
    // A count of zero leaves installs unset, so an unknown count and a zero count look the same;
    // ranking treats both as 0.
    if (skill.installs > 0)
        row.installs = skill.installs;
    // Source and id stay raw here, unlike the label, because window.marks and window.installed are
    // keyed by the raw pair. Cleaned text could fail to match them.
    row.source = skill.source;
    row.id = skill.id;
    row.checked = skill.installed;
    row.depth = depth;
    return row;
}

// Appends one group's skills, gathering two or more with the same source under a source header
// placed where the first of them stood. With under_group set, the group's header must be the last
// row in `rows`, since it is taken as the parent.
void sk_rows_push_group(std::vector<SkillsRow>& rows, const std::vector<const session::SkillsEntry*>& skills,
                     bool under_group)
{
    const uint32_t depth = under_group ? 1 : 0;
    const std::optional<size_t> parent = under_group ? std::optional<size_t>(rows.size() - 1) : std::nullopt;
    std::unordered_map<std::string, std::vector<size_t>> by_source;
    for (size_t i = 0; i < skills.size(); ++i) {
        const std::string source(text::trim_unicode_white_space(skills[i]->source));
        if (!source.empty())
            by_source[source].push_back(i);
    }
    for (size_t i = 0; i < skills.size(); ++i) {
        const std::string source(text::trim_unicode_white_space(skills[i]->source));
        const auto shared = by_source.find(source);
        if (!source.empty() && shared->second.size() >= 2) {
            // The first member already emitted the whole cluster, so later members are skipped.
            // With sources a, b, a the rows are header a, its two skills, then b on its own.
            if (shared->second.front() != i)
                continue;
            const size_t head = rows.size();
            SkillsRow row = sk_row_header(SkillsRowKind::SourceHeader, source, depth);
            row.parent = parent;
            rows.push_back(std::move(row));
            std::string names;
            uint64_t sum = 0;
            for (size_t member : shared->second) {
                SkillsRow skill = sk_row_skill(*skills[member], depth + 1, true);
                skill.parent = head;
                names.append(names.empty() ? "" : ", ").append(skill.label);
                const uint64_t add = skills[member]->installs;
                // The sum stops at the largest uint64_t instead of wrapping round to a small
                // number.
                sum = sum > std::numeric_limits<uint64_t>::max() - add ? std::numeric_limits<uint64_t>::max() : sum + add;
                rows.push_back(std::move(skill));
            }
            // The header is looked up again by index, since the push_back calls above may have
            // moved the vector's storage.
            SkillsRow& head_row = rows[head];
            head_row.title = head_row.label + std::string(SKILLS_DOT) + names;
            head_row.description = names;
            head_row.detail = head_row.label + std::string(SKILLS_DOT) + std::to_string(shared->second.size()) + " " + state::ui_text("skills");
            if (sum > 0)
                head_row.detail.append(SKILLS_DOT).append(format_installs_count(sum)).append(" ").append(state::ui_text("installs"));
            // subtree_end is one past the last member. Folding, tick counts and range marking all
            // rely on a header's rows lying between it and this index without a gap.
            head_row.subtree_end = rows.size();
            continue;
        }
        SkillsRow row = sk_row_skill(*skills[i], depth, false);
        row.parent = parent;
        rows.push_back(std::move(row));
    }
}

// A row's name across lists: a skill by its source and id, a header by its chain of labels.
std::vector<std::pair<int, std::string>> sk_row_path(const SkillsWindow& window, size_t index)
{
    const SkillsRow& row = window.rows[index];
    // A skill's path leaves out its group, so the selection can be found again after the skill
    // moves to another group or gains a source header.
    if (!sk_header(row))
        return {{int(SkillsRowKind::SourceHeader), row.source}, {int(SkillsRowKind::Skill), row.id}};
    std::vector<std::pair<int, std::string>> path;
    const std::string early = state::ui_text(SKILLS_NOT_LISTED_YET);
    for (std::optional<size_t> at = index; at; at = window.rows[*at].parent) {
        const SkillsRow& up = window.rows[*at];
        std::string label = up.label;
        // The early heading is renamed to the final one, so the fold state and the selection carry
        // over when the final list replaces the early one.
        if (up.kind == SkillsRowKind::GroupHeader && label == early)
            label = state::ui_text(SKILLS_NOT_IN_CATALOG);
        path.insert(path.begin(), {int(up.kind), std::move(label)});
    }
    return path;
}

bool sk_pair_in(const std::vector<SkillPair>& pairs, const SkillPair& pair)
{
    return std::find(pairs.begin(), pairs.end(), pair) != pairs.end();
}

// The view rule: the selection on the page, the page as far down as it can go.
void sk_view_rule(SkillsWindow& window)
{
    const size_t n = window.visible.size();
    const size_t k = std::max<size_t>(window.page_height, 1);
    const size_t s = window.selected;
    const size_t m = std::min({s, window.top, n > k ? n - k : 0});
    window.top = s < m + k ? m : s - k + 1;
}

// Copies the selected row's texts into the window, or empties them when nothing is selected. It
// has to run again after a change to the selection, the rows or the header texts.
void sk_selection_texts_copy(SkillsWindow& window)
{
    window.detail_text.clear();
    window.description_text.clear();
    if (window.selected < window.visible.size()) {
        const SkillsRow& row = window.rows[window.visible[window.selected]];
        window.detail_text = row.detail;
        window.description_text = row.description;
    }
}

// Gives each header its remembered fold state; a header without one opens when a ticked skill lies
// below it. Row ticks must be right beforehand, so skills_marks_to_checked goes first. Boxes,
// visible rows and the pending summary are then rebuilt from the result.
void sk_folding_restore(SkillsWindow& window, const std::map<std::vector<std::pair<int, std::string>>, bool>* folding)
{
    for (size_t i = 0; i < window.rows.size(); ++i) {
        SkillsRow& row = window.rows[i];
        if (!sk_header(row))
            continue;
        if (folding)
            if (auto found = folding->find(sk_row_path(window, i)); found != folding->end()) {
                row.expanded = found->second;
                continue;
            }
        row.expanded = false;
        for (size_t j = i + 1; j < row.subtree_end && j < window.rows.size(); ++j)
            row.expanded = row.expanded || window.rows[j].checked;
    }
    skills_mark_boxes(window.rows);
    skills_visible_rebuild(window);
    skills_pending_update(window);
}

// True when a part of the key between separators starts with the word. A word that itself holds a
// separator, such as "pdf-f", cannot match here and is left to the weaker substring tests in
// skills_search_score.
bool sk_words_prefix_in(std::string_view key, std::string_view word)
{
    size_t start = 0;
    // The loop runs one step past the end so that the last part, which has no separator after it,
    // is tested too.
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size() && std::string_view(" -/:_").find(key[i]) == std::string_view::npos)
            continue;
        const std::string_view part = key.substr(start, i - start);
        if (part.size() >= word.size() && part.starts_with(word))
            return true;
        start = i + 1;
    }
    return false;
}

// Orders search hits by score, installs, ticked first, then name, id and source. The row index as
// last resort means two different rows never compare equal, so the order is the same every time
// although std::sort is not stable.
bool sk_rank_less(const SkillsWindow& window, std::string_view query, size_t a, size_t b)
{
    const SkillsRow& left = window.rows[a];
    const SkillsRow& right = window.rows[b];
    const uint8_t sa = skills_search_score(left, query), sb = skills_search_score(right, query);
    if (sa != sb)
        return sa > sb;
    const uint64_t ia = left.installs.value_or(0), ib = right.installs.value_or(0);
    if (ia != ib)
        return ia > ib;
    if (left.checked != right.checked)
        return left.checked;
    if (left.name_key != right.name_key)
        return left.name_key < right.name_key;
    if (left.id_key != right.id_key)
        return left.id_key < right.id_key;
    if (left.source_key != right.source_key)
        return left.source_key < right.source_key;
    return a < b;
}

void sk_query_post(SkillsWindow& window)
{
    SkillsJob job;
    // An emptied query asks for the plain list again instead of searching for nothing.
    job.kind = window.query.empty() ? SkillsJobKind::List : SkillsJobKind::Search;
    job.query = window.query;
    skills_job_post(window, std::move(job));
}

// Expects the bytes of a single character: the character test checks for room for one more, while
// the byte test counts them all.
bool sk_query_fits(const SkillsWindow& window, std::string_view bytes)
{
    return text::utf8_char_count(window.query) < SKILLS_QUERY_MAX_CHARS &&
           window.query.size() + bytes.size() <= SKILLS_QUERY_MAX_BYTES;
}

// Appends one character when it fits; false when it does not.
bool sk_query_push(SkillsWindow& window, char32_t c)
{
    std::string bytes;
    text::utf8_push(bytes, c);
    if (!sk_query_fits(window, bytes))
        return false;
    window.query += bytes;
    // The lowercase key grows in step with the query, but its byte length may differ from the
    // query's. That is why a backspace rebuilds it instead of cutting both at the same place.
    window.query_key += text::unicode_lowercase(bytes);
    return true;
}

std::vector<SkillPair> sk_unreviewed_installs(const SkillsWindow& window, const std::vector<SkillPair>& install)
{
    std::vector<SkillPair> out;
    for (const SkillPair& pair : install)
        if (!sk_pair_in(window.reviewed, pair))
            out.push_back(pair);
    return out;
}

// Turns marks into work: On for a skill not installed is an install, Off for an installed one a
// removal. Marks that agree with what is installed produce nothing.
void sk_changes_lists(const SkillsWindow& window, std::vector<SkillPair>& install, std::vector<SkillPair>& remove)
{
    for (const auto& [pair, mark] : window.marks) {
        const bool has = sk_pair_in(window.installed, pair);
        if (mark == SkillMark::On && !has)
            install.push_back(pair);
        else if (mark == SkillMark::Off && has)
            remove.push_back(pair);
    }
    // Sorting gives the review a steady order and the job a fixed one; the answer is later
    // compared with the job's lists element by element.
    std::sort(install.begin(), install.end());
    std::sort(remove.begin(), remove.end());
}

// Installs or removes the skill on the card, going by the state and the source and id of the
// loaded document. The card's own identity travels along so that skills_window_apply_result can
// match the answer to it.
void sk_card_apply(SkillsWindow& window)
{
    if (window.changes_in_flight || !window.card)
        return;
    const SkillCard& card = *window.card;
    const SkillPair pair{card.loaded.source, card.loaded.id};
    if (card.document == SkillDocumentState::NotInstalled)
        skills_changes_post(window, card.identity, {pair}, {});
    else if (card.document == SkillDocumentState::Managed)
        skills_changes_post(window, card.identity, {}, {pair});
}

} // namespace

// Cuts instead of rounding: 999 stays "999", 1050 gives "1K", 1999 gives "1.9K" and 150300 gives
// "150K". From 100 units on no decimal is shown, and zero gives an empty string, which callers
// take as nothing to show.
std::string format_installs_count(uint64_t n)
{
    if (n == 0)
        return {};
    if (n < 1000)
        return std::to_string(n);
    const uint64_t unit = n < 1'000'000 ? 1000 : 1'000'000;
    const char letter = unit == 1000 ? 'K' : 'M';
    const uint64_t whole = n / unit, rest = n % unit;
    if (whole < 100 && rest >= unit / 10)
        return std::to_string(whole) + "." + std::to_string(rest / (unit / 10)) + letter;
    return std::to_string(whole) + letter;
}

// Builds the tree in the order groups first appear, even when a group's skills are scattered
// through the list. The groups hold pointers into `skills` while the rows are built; the rows
// themselves hold none.
std::vector<SkillsRow> skills_rows_build(const std::vector<session::SkillsEntry>& skills,
                                         const std::vector<SkillPair>& missing, std::string_view heading)
{
    std::vector<std::pair<std::string, std::vector<const session::SkillsEntry*>>> groups;
    for (const session::SkillsEntry& skill : skills) {
        const std::string group(text::trim_unicode_white_space(skill.group));
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (found == groups.end()) {
            groups.push_back({group, {}});
            found = groups.end() - 1;
        }
        found->second.push_back(&skill);
    }
    std::vector<SkillsRow> rows;
    for (const auto& [group, members] : groups) {
        // Skills without a group get no header and sit at the top level, at the place where the
        // first of them came.
        if (group.empty()) {
            sk_rows_push_group(rows, members, false);
            continue;
        }
        const size_t head = rows.size();
        rows.push_back(sk_row_header(SkillsRowKind::GroupHeader, group, 0));
        sk_rows_push_group(rows, members, true);
        rows[head].subtree_end = rows.size();
    }
    if (!missing.empty()) {
        const size_t head = rows.size();
        rows.push_back(sk_row_header(SkillsRowKind::GroupHeader, heading, 0));
        for (const auto& [source, id] : missing) {
            // A missing skill is known by its source and id alone, so the id also serves as its
            // name.
            SkillsRow row = sk_row_skill({id, id, source, "", std::string(heading), 0, true}, 1, false);
            row.parent = head;
            rows.push_back(std::move(row));
        }
        rows[head].subtree_end = rows.size();
    }
    return rows;
}

// Replaces the rows with a new list while keeping what the user had: marks, fold states, the
// selected row and its distance from the top of the page. These are saved by path before the
// rebuild, as row indexes mean nothing in the new list.
void skills_window_apply_list(SkillsWindow& window, const std::vector<session::SkillsEntry>& skills,
                              const std::vector<SkillPair>& installed, const std::optional<std::string>& note,
                              bool final_list)
{
    std::map<std::vector<std::pair<int, std::string>>, bool> folding;
    if (window.list_shown)
        for (size_t i = 0; i < window.rows.size(); ++i)
            if (sk_header(window.rows[i]))
                folding[sk_row_path(window, i)] = window.rows[i].expanded;
    std::optional<std::vector<std::pair<int, std::string>>> selected_path;
    size_t distance = 0;
    if (window.selected < window.visible.size()) {
        selected_path = sk_row_path(window, window.visible[window.selected]);
        distance = window.top > window.selected ? 0 : window.selected - window.top;
    }
    // Each posted or finished change moves changes_epoch on. A list asked for before that may
    // carry an outdated installed set, so its set is ignored and the window's own stays.
    if (window.changes_epoch == window.changes_epoch_at_list) {
        window.installed = installed;
        for (const session::SkillsEntry& skill : skills)
            if (skill.installed && !sk_pair_in(window.installed, {skill.source, skill.id}))
                window.installed.push_back({skill.source, skill.id});
    }
    // emplace leaves an existing entry alone, so skills the user switched on or off keep their
    // mark through list and search answers.
    for (const session::SkillsEntry& skill : skills)
        window.marks.emplace(SkillPair{skill.source, skill.id}, SkillMark::AsInstalled);
    // Installed skills absent from the list get rows of their own under the heading passed below.
    // Otherwise they could not be seen or unmarked.
    std::vector<SkillPair> missing;
    for (const SkillPair& pair : window.installed)
        if (std::none_of(skills.begin(), skills.end(), [&](const session::SkillsEntry& s) {
                return s.id == pair.second && s.source == pair.first;
            }))
            missing.push_back(pair);
    for (const SkillPair& pair : window.installed)
        window.marks.emplace(pair, SkillMark::AsInstalled);
    window.rows = skills_rows_build(skills, missing, final_list ? state::ui_text(SKILLS_NOT_IN_CATALOG) : state::ui_text(SKILLS_NOT_LISTED_YET));
    window.has_headers = std::any_of(window.rows.begin(), window.rows.end(), sk_header);
    skills_marks_to_checked(window);
    window.list_shown = true;
    // While a change is being applied its status stays up; the list's note is dropped in that
    // case.
    if (window.status.kind != SkillsStatusKind::Applying)
        window.status = note ? SkillsStatus{SkillsStatusKind::Text, sk_safe(*note)} : SkillsStatus{};
    sk_folding_restore(window, window.list_shown && !folding.empty() ? &folding : nullptr);
    if (!selected_path)
        return;
    for (size_t i = 0; i < window.rows.size(); ++i) {
        if (sk_row_path(window, i) != *selected_path)
            continue;
        bool changed = false;
        // The saved row may now lie under a folded header, so the headers above it are opened and
        // the visible rows rebuilt before it is looked up there.
        for (std::optional<size_t> up = window.rows[i].parent; up; up = window.rows[*up].parent)
            if (!window.rows[*up].expanded) {
                window.rows[*up].expanded = true;
                changed = true;
            }
        if (changed) {
            skills_mark_boxes(window.rows);
            skills_visible_rebuild(window);
        }
        const auto at = std::find(window.visible.begin(), window.visible.end(), i);
        // With a query active the row may not be among the hits. Then the selection remains where
        // skills_visible_rebuild clamped it.
        if (at != window.visible.end()) {
            const size_t j = size_t(at - window.visible.begin());
            const size_t k = std::max<size_t>(window.page_height, 1);
            const size_t t = window.visible.size();
            // Keeps the row at its old height on the page where possible. With 40 visible rows, a
            // page of 10, the row now at 20 and formerly 3 below the top, m is min(20, 30, 17), so
            // top is 17.
            const size_t m = std::min({j, t > k ? t - k : 0, j > distance ? j - distance : 0});
            window.selected = j;
            window.top = j < k + m ? m : j - k + 1;
            sk_selection_texts_copy(window);
        }
        return;
    }
}

// Sets each skill's tick from its mark, or from the installed set when the mark is AsInstalled or
// absent. Boxes, summary and default folding read these ticks, so callers refresh those
// afterwards.
void skills_marks_to_checked(SkillsWindow& window)
{
    for (SkillsRow& row : window.rows) {
        if (sk_header(row)) {
            row.checked = false;
            continue;
        }
        const SkillPair pair{row.source, row.id};
        const auto mark = window.marks.find(pair);
        if (mark != window.marks.end() && mark->second != SkillMark::AsInstalled)
            row.checked = mark->second == SkillMark::On;
        else
            row.checked = sk_pair_in(window.installed, pair);
    }
}

void skills_mark_boxes(std::vector<SkillsRow>& rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        SkillsRow& row = rows[i];
        if (!sk_header(row)) {
            row.mark = row.checked ? "[x] " : "[ ] ";
            continue;
        }
        size_t ticked = 0, all = 0;
        for (size_t j = i + 1; j < row.subtree_end && j < rows.size(); ++j)
            if (!sk_header(rows[j])) {
                ++all;
                ticked += rows[j].checked ? 1 : 0;
            }
        // The zero test comes first so that a header with no skills shows an empty box, not a full
        // one.
        row.mark = ticked == 0 ? "[ ] " : ticked == all ? "[x] " : "[-] ";
        if (row.kind == SkillsRowKind::GroupHeader) {
            // A group's title carries its count: "official · 2 of 7 on" with two ticked, or
            // "official · 7" with none.
            row.title = row.label + std::string(SKILLS_DOT) +
                        (ticked > 0 ? std::to_string(ticked) + " " + state::ui_text("of") + " " + std::to_string(all) + " " + state::ui_text("on")
                                    : std::to_string(all));
            row.detail = row.title;
        }
    }
}

// Recomputes whether the marks differ from what is installed, and the summary such as "3 of 120
// on". A skill listed in several groups is counted once, by its source and id.
void skills_pending_update(SkillsWindow& window)
{
    window.has_pending = false;
    const std::set<SkillPair> installed(window.installed.begin(), window.installed.end());
    for (const auto& [pair, mark] : window.marks) {
        const bool has = installed.contains(pair);
        if ((mark == SkillMark::On && !has) || (mark == SkillMark::Off && has))
            window.has_pending = true;
    }
    // A set: the catalogue's list can hold many thousands of rows, counted on the UI thread.
    std::set<SkillPair> seen;
    size_t on = 0;
    for (const SkillsRow& row : window.rows) {
        if (sk_header(row) || !seen.insert({row.source, row.id}).second)
            continue;
        on += row.checked ? 1 : 0;
    }
    window.marks_summary = std::to_string(on) + " " + state::ui_text("of") + " " + std::to_string(seen.size()) + " " + state::ui_text("on");
}

// Scores a row from 6 down to 0, where 0 hides it. The query must already be lowercase, as the row
// keys are. Against the id "pdf-form-filler", "pdf-form" scores 5 as a prefix, "pdf filler" 4
// because both words start a part, and "orm" 3 as a substring. Words found in the source give 2,
// and those in the description 1.
uint8_t skills_search_score(const SkillsRow& row, std::string_view query)
{
    const std::string_view text = text::trim_unicode_white_space(query);
    if (text.empty())
        return 0;
    if (text == row.id_key || text == row.name_key)
        return 6;
    if (row.id_key.starts_with(text) || row.name_key.starts_with(text))
        return 5;
    const std::vector<std::string_view> words = sk_words_of(text);
    auto every = [&](auto&& test) { return std::all_of(words.begin(), words.end(), test); };
    auto in = [](const std::string& key, std::string_view word) { return key.find(word) != std::string::npos; };
    if (every([&](std::string_view w) { return sk_words_prefix_in(row.id_key, w) || sk_words_prefix_in(row.name_key, w); }))
        return 4;
    if (every([&](std::string_view w) { return in(row.id_key, w) || in(row.name_key, w); }))
        return 3;
    if (every([&](std::string_view w) { return in(row.id_key, w) || in(row.name_key, w) || in(row.source_key, w); }))
        return 2;
    if (every([&](std::string_view w) { return in(row.search_key, w); }))
        return 1;
    return 0;
}

// With a query the result is a flat, ranked list of skills without headers; otherwise it is the
// tree minus the rows below folded headers. The selection is kept by position and clamped, so a
// caller that wants the same row kept must select it again.
void skills_visible_rebuild(SkillsWindow& window)
{
    window.visible.clear();
    if (!text::trim_unicode_white_space(window.query_key).empty()) {
        for (size_t i = 0; i < window.rows.size(); ++i)
            if (!sk_header(window.rows[i]) && skills_search_score(window.rows[i], window.query_key) > 0)
                window.visible.push_back(i);
        std::sort(window.visible.begin(), window.visible.end(),
                  [&](size_t a, size_t b) { return sk_rank_less(window, window.query_key, a, b); });
    } else {
        for (size_t i = 0; i < window.rows.size();) {
            window.visible.push_back(i);
            const SkillsRow& row = window.rows[i];
            // A folded header jumps to the end of its subtree. The max guarantees progress even if
            // subtree_end does not lie beyond the header.
            i = sk_header(row) && !row.expanded ? std::max(row.subtree_end, i + 1) : i + 1;
        }
    }
    window.selected = window.visible.empty() ? 0 : std::min(window.selected, window.visible.size() - 1);
    sk_view_rule(window);
    sk_selection_texts_copy(window);
}

void skills_select(SkillsWindow& window, size_t index)
{
    window.selected = window.visible.empty() ? 0 : std::min(index, window.visible.size() - 1);
    sk_view_rule(window);
    sk_selection_texts_copy(window);
}

// Gives nothing for a header or an empty list. Installed or not is decided by the installed set,
// not by the tick, which may be a change not yet applied.
std::optional<SkillIdentity> skills_selected_identity(const SkillsWindow& window)
{
    if (window.selected >= window.visible.size())
        return std::nullopt;
    const SkillsRow& row = window.rows[window.visible[window.selected]];
    if (sk_header(row))
        return std::nullopt;
    if (row.source.empty())
        return SkillIdentity{SkillIdentityKind::Local, "", row.id};
    return SkillIdentity{sk_pair_in(window.installed, {row.source, row.id}) ? SkillIdentityKind::Installed
                                                                          : SkillIdentityKind::NotInstalled,
                         row.source, row.id};
}

// Does the bookkeeping for a job and then hands it to the worker; without a worker nothing
// changes. The current list_request goes with every job, so answers can be tied to it.
void skills_job_post(SkillsWindow& window, SkillsJob job)
{
    if (!window.worker)
        return;
    switch (job.kind) {
    case SkillsJobKind::List:
    case SkillsJobKind::Search:
        // A new number makes answers to earlier list or search requests stale. Recording the epoch
        // lets skills_window_apply_list tell whether a change came in between.
        ++window.list_request;
        window.loading = true;
        window.changes_epoch_at_list = window.changes_epoch;
        if (window.status.kind != SkillsStatusKind::Applying)
            window.status = {window.list_shown ? SkillsStatusKind::None : SkillsStatusKind::Loading, {}};
        break;
    case SkillsJobKind::Document: break;
    case SkillsJobKind::Changes:
        if (window.changes_in_flight)
            return;
        // One change runs at a time. The copy kept here is what the answer is checked against, and
        // it is taken before the job is moved to the worker below.
        window.changes_in_flight = job.changes;
        ++window.changes_epoch;
        // A document answer still under way would show the state from before the change, so its
        // number is retired and the card goes back to loading.
        ++window.card_request;
        if (window.card) {
            window.card->request = window.card_request;
            window.card->document = SkillDocumentState::Loading;
        }
        window.status = {SkillsStatusKind::Applying, {}};
        break;
    }
    window.worker(window.list_request, std::move(job));
}

// Opens with a fresh query, selection and card, but keeps the marks and rows from last time so
// they show at once while a new list loads. Returns false when there is no worker.
bool skills_window_open(SkillsWindow& window, std::string_view text)
{
    if (!window.worker)
        return false;
    ++window.card_request;
    window.card.reset();
    window.confirm_remove = false;
    window.reviewing = false;
    if (window.title.empty()) {
        window.title = state::ui_text("skills");
        if (!text::trim_unicode_white_space(window.catalog_name).empty())
            window.title.append(SKILLS_DOT).append(sk_safe(window.catalog_name));
    }
    window.open = true;
    window.apply_focused = false;
    window.typing = false;
    window.query.clear();
    window.query_key.clear();
    window.search_line.clear();
    window.selected = 0;
    window.top = 0;
    // A change from before the window was closed is still running. Only the view is rebuilt, so
    // neither the status nor the ticks are disturbed.
    if (window.status.kind == SkillsStatusKind::Applying) {
        skills_visible_rebuild(window);
    } else {
        skills_marks_to_checked(window);
        sk_folding_restore(window, nullptr);
        skills_job_post(window, {SkillsJobKind::List, false, {}, {}, 0, {}});
    }
    // Typing comes last, since the resets above would wipe it and a card or a focused apply button
    // would refuse it. Its search request also supersedes the list request just posted.
    if (!text::trim_unicode_white_space(text).empty())
        skills_search_type_text(window, text::trim_unicode_white_space(text));
    return true;
}

// Moving both request numbers on makes late list and document answers miss. Marks, rows and a
// change in flight are kept, so its answer can still be taken after closing.
void skills_window_close(SkillsWindow& window)
{
    ++window.card_request;
    window.card.reset();
    window.open = false;
    window.loading = false;
    window.confirm_remove = false;
    window.reviewing = false;
    ++window.list_request;
    window.typing = false;
    window.query.clear();
    window.query_key.clear();
    window.search_line.clear();
}

// Empty when there is neither a query nor typing. The mark at the end shows only while typing, so
// a query left standing appears without it.
void skills_search_line_build(SkillsWindow& window)
{
    window.search_line.clear();
    if (!window.typing && window.query.empty())
        return;
    window.search_line = "/" + sk_safe(window.query);
    if (window.typing)
        window.search_line += "\xE2\x96\x8F";
}

// Adds text, typed or pasted, until the query is full, then filters the rows at hand and asks the
// worker once for the whole text rather than once per character.
void skills_search_type_text(SkillsWindow& window, std::string_view text)
{
    if (window.card || window.apply_focused)
        return;
    window.typing = true;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // Advances at least one byte, so a decoding step of length zero cannot stall the loop.
        pos += std::max<size_t>(step.length, 1);
        const char32_t c = step.code_point;
        // Control characters are dropped, not turned into spaces: a pasted line break between "a"
        // and "b" leaves "ab".
        if (c < 32 || (c >= 127 && c <= 159))
            continue;
        if (!sk_query_push(window, c))
            break;
    }
    skills_search_line_build(window);
    skills_visible_rebuild(window);
    sk_query_post(window);
}

void skills_search_type_char(SkillsWindow& window, char32_t c)
{
    std::string bytes;
    text::utf8_push(bytes, c);
    // A key that does not fit leaves the query, and the search already asked for, as they are.
    if (sk_query_fits(window, bytes))
        skills_search_type_text(window, bytes);
}

void skills_search_backspace(SkillsWindow& window)
{
    if (!window.query.empty()) {
        // Removes one whole character: from the last byte the cut moves back to where that
        // character starts, so a two-byte letter loses both bytes.
        window.query.erase(text::utf8_floor_boundary(window.query, window.query.size() - 1));
        window.query_key = text::unicode_lowercase(window.query);
    }
    skills_search_line_build(window);
    skills_visible_rebuild(window);
    sk_query_post(window);
}

// Leaves the search but stays on the hit that was selected: the headers above it are opened, and
// it is selected again once the tree is back. Its row index remains good because the rows are not
// rebuilt here.
void skills_search_clear(SkillsWindow& window)
{
    std::optional<size_t> remembered;
    if (window.selected < window.visible.size())
        remembered = window.visible[window.selected];
    window.typing = false;
    window.query.clear();
    window.query_key.clear();
    window.search_line.clear();
    if (remembered)
        for (std::optional<size_t> up = window.rows[*remembered].parent; up; up = window.rows[*up].parent)
            window.rows[*up].expanded = true;
    skills_visible_rebuild(window);
    skills_job_post(window, {SkillsJobKind::List, false, {}, {}, 0, {}});
    if (remembered) {
        const auto at = std::find(window.visible.begin(), window.visible.end(), *remembered);
        if (at != window.visible.end())
            skills_select(window, size_t(at - window.visible.begin()));
    }
}

// Flips the selected skill, or all skills below a selected header. If some are off, all go on;
// only when all are on do they go off. Local skills are passed over, and a range holding nothing
// else changes nothing.
void skills_toggle_mark(SkillsWindow& window)
{
    if (window.selected >= window.visible.size())
        return;
    const size_t first = window.visible[window.selected];
    const SkillsRow& selected = window.rows[first];
    const size_t end = sk_header(selected) ? std::max(selected.subtree_end, first + 1) : first + 1;
    std::set<SkillPair> in_range;
    bool all_on = true;
    for (size_t i = first; i < end && i < window.rows.size(); ++i) {
        const SkillsRow& row = window.rows[i];
        if (sk_header(row) || row.source.empty())
            continue;
        in_range.insert({row.source, row.id});
        all_on = all_on && row.checked;
    }
    if (in_range.empty())
        return;
    const bool value = !all_on;
    // Goes through all rows, not just the range, because the same skill may be listed in other
    // groups and its copies must show the same tick.
    for (SkillsRow& row : window.rows) {
        if (sk_header(row) || row.source.empty() || !in_range.contains({row.source, row.id}))
            continue;
        row.checked = value;
        if (auto mark = window.marks.find({row.source, row.id}); mark != window.marks.end())
            mark->second = value ? SkillMark::On : SkillMark::Off;
    }
    // In the tree the headers above a visible row are open already. This matters for a mark set
    // among search hits, which then lies in open view once the search is cleared.
    if (value)
        for (std::optional<size_t> up = window.rows[first].parent; up; up = window.rows[*up].parent)
            window.rows[*up].expanded = true;
    skills_mark_boxes(window.rows);
    skills_pending_update(window);
    sk_selection_texts_copy(window);
}

// Applies all marks in one job, but first leads through a card for each install not yet reviewed.
// skill_card_activate calls back here after each card, until none is left and the job is posted.
void skills_apply_selected(SkillsWindow& window)
{
    if (window.changes_in_flight || !window.list_shown)
        return;
    std::vector<SkillPair> install, remove;
    sk_changes_lists(window, install, remove);
    if (install.empty() && remove.empty())
        return;
    // Nothing from the catalogue is installed unseen: each skill's files and SKILL.md are shown
    // on its card first.
    const std::vector<SkillPair> unseen = sk_unreviewed_installs(window, install);
    if (!unseen.empty()) {
        skill_card_open(window, {SkillIdentityKind::NotInstalled, unseen.front().first, unseen.front().second});
        // Set after the card is opened, because skill_card_open clears it.
        window.reviewing = true;
        return;
    }
    skills_changes_post(window, {}, std::move(install), std::move(remove));
}

// Numbers the job so that its answer can be told from others. The lists may come from the marks or
// from a single card; the identity says which.
void skills_changes_post(SkillsWindow& window, const SkillIdentity& identity, std::vector<SkillPair> install,
                         std::vector<SkillPair> remove)
{
    if (window.changes_in_flight)
        return;
    ++window.changes_request;
    SkillsJob job;
    job.kind = SkillsJobKind::Changes;
    job.changes = {identity, std::move(install), std::move(remove), window.changes_request};
    skills_job_post(window, std::move(job));
}

// Shows an empty card in the loading state and asks for its document. Opening takes a new request
// number, so an answer meant for an earlier card is ignored.
void skill_card_open(SkillsWindow& window, const SkillIdentity& identity)
{
    if (!window.open || !window.worker)
        return;
    ++window.card_request;
    window.card_button = 0;
    window.confirm_remove = false;
    window.reviewing = false;
    window.card_installs.reset();
    for (const SkillsRow& row : window.rows)
        if (!sk_header(row) && row.id == identity.id &&
            (identity.kind == SkillIdentityKind::Local ? row.source.empty() : row.source == identity.source)) {
            window.card_installs = row.installs;
            break;
        }
    window.card = SkillCard{identity, window.card_request, SkillDocumentState::Loading, {}, {}};
    // This card's fetch records the files an install is checked against, and its answer may
    // never be shown (the card closed first): the skill counts as seen again only once this
    // card shows what was fetched.
    if (identity.kind == SkillIdentityKind::NotInstalled)
        std::erase(window.reviewed, SkillPair{identity.source, identity.id});
    window.document_view.scroll = 0;
    // During a change no document is asked for. The card stays in loading, and
    // skills_window_apply_result opens it again when the change is done.
    if (!window.changes_in_flight) {
        SkillsJob job;
        job.kind = SkillsJobKind::Document;
        job.identity = identity;
        job.card_request = window.card_request;
        skills_job_post(window, std::move(job));
    }
}

void skill_card_close(SkillsWindow& window)
{
    ++window.card_request;
    window.card.reset();
    window.confirm_remove = false;
    window.reviewing = false;
}

// The order of tests matters: the remove question replaces both buttons, and Back keeps its name
// even while a change runs.
std::string skill_card_button_label(const SkillsWindow& window, uint8_t button)
{
    if (window.confirm_remove)
        return state::ui_text(button == 0 ? "Cancel" : "Remove");
    if (button == 1)
        return state::ui_text("Back");
    if (window.changes_in_flight)
        return state::ui_text("Applying\xE2\x80\xA6");
    if (!window.card)
        return state::ui_text("Read-only");
    switch (window.card->document) {
    case SkillDocumentState::Failed: return state::ui_text("Retry");
    case SkillDocumentState::NotInstalled: {
        if (!window.reviewing)
            return state::ui_text("Install");
        std::vector<SkillPair> install, remove;
        sk_changes_lists(window, install, remove);
        // With skills A and B marked, A's card says "Next" while B is unseen, and B's card says
        // "Apply selected" once both have been shown.
        return state::ui_text(sk_unreviewed_installs(window, install).empty() ? "Apply selected" : "Next");
    }
    case SkillDocumentState::Managed: return state::ui_text("Remove");
    default: return state::ui_text("Read-only");
    }
}

bool skill_card_button_enabled(const SkillsWindow& window, uint8_t button)
{
    if (button == 1 || window.confirm_remove)
        return true;
    if (window.changes_in_flight || !window.card)
        return false;
    const SkillDocumentState state = window.card->document;
    return state == SkillDocumentState::NotInstalled || state == SkillDocumentState::Managed ||
           state == SkillDocumentState::Failed;
}

// Carries out the focused button, 0 or 1. An open remove question takes it first, then Back, then
// the action that fits the document's state.
void skill_card_activate(SkillsWindow& window)
{
    if (!window.card)
        return;
    if (window.confirm_remove) {
        if (window.card_button == 1) {
            // Removal goes ahead only once confirm_armed is set and the card has rows. Until then
            // the press does nothing and the question stays.
            if (!window.confirm_armed || window.card_rows == 0)
                return;
            window.confirm_remove = false;
            sk_card_apply(window);
        } else {
            window.confirm_remove = false;
        }
        window.card_button = 0;
        return;
    }
    if (window.card_button == 1) {
        skill_card_close(window);
        return;
    }
    if (window.changes_in_flight)
        return;
    switch (window.card->document) {
    case SkillDocumentState::Failed: {
        // Copied first, because skill_card_open replaces the card this identity belongs to. The
        // reviewing flag is saved for the same call, so that a retry does not drop out of the
        // review.
        const SkillIdentity identity = window.card->identity;
        const bool reviewing = window.reviewing;
        skill_card_open(window, identity);
        window.reviewing = reviewing;
        break;
    }
    case SkillDocumentState::NotInstalled:
        if (window.reviewing) {
            // The next skill to install is shown, or, once each was seen, all are applied.
            skill_card_close(window);
            skills_apply_selected(window);
            return;
        }
        sk_card_apply(window);
        break;
    case SkillDocumentState::Managed:
        // The first press only asks. Focus returns to button 0, which is now Cancel, so a second
        // press without moving cancels instead of removing.
        window.confirm_remove = true;
        window.confirm_armed = false;
        break;
    default: break;
    }
    window.card_button = 0;
}

// Takes a worker's answer into the window if it still matches what was asked, and returns what the
// caller should report. Stale lists and documents give an empty report; a finished change is
// reported even when it no longer matches.
SkillsReport skills_window_apply_result(SkillsWindow& window, session::AppEventSkillsUpdated result)
{
    using Kind = session::SkillsResultKind;
    // Drops answers to a superseded list request. Finished changes are exempt, as they must clear
    // changes_in_flight even when the window was closed in the meantime.
    if (result.boxed && result.kind != Kind::ChangesDone &&
        (*result.boxed != window.list_request || !window.open || !window.loading))
        return {};
    switch (result.kind) {
    case Kind::EarlyList:
        // An early list fills an empty window but never replaces rows already shown. loading stays
        // set, so the final list is still accepted.
        if (window.open && window.loading && !window.list_shown)
            skills_window_apply_list(window, result.skills, result.installed, result.note, false);
        return {};
    case Kind::List:
        if (!window.open || !window.loading)
            return {};
        window.loading = false;
        if (result.error) {
            // On an error the old rows stay usable; the text goes to the status line unless a
            // change is being applied, and to the caller in either case.
            if (window.status.kind != SkillsStatusKind::Applying)
                window.status = {SkillsStatusKind::Text, sk_safe(*result.error)};
            return {result.error, std::nullopt, false, false};
        }
        skills_window_apply_list(window, result.skills, result.installed, result.note, true);
        return {};
    case Kind::Document: {
        if (!window.open || window.changes_in_flight || !window.card)
            return {};
        SkillCard& card = *window.card;
        const SkillIdentity asked{SkillIdentityKind(result.identity_kind), result.source, result.id};
        const bool same = card.identity.kind == asked.kind &&
                          (asked.kind == SkillIdentityKind::Local ? card.identity.id == asked.id : card.identity == asked);
        // The card must show the same skill, carry the same request number and still be loading.
        // This rejects an answer to an earlier opening of the same skill.
        if (!same || card.request != result.card_request || card.document != SkillDocumentState::Loading)
            return {};
        if (result.error) {
            card.document = SkillDocumentState::Failed;
            card.error = sk_safe(*result.error);
            return {};
        }
        card.document = SkillDocumentState(result.document_state);
        card.loaded = {result.document_source, result.document_id, result.document_name, result.document_description,
                       result.document_text, result.document_files};
        // The skill counts as reviewed from here, when its document reaches an open card, and not
        // from the moment it was asked for.
        if (card.document == SkillDocumentState::NotInstalled &&
            !sk_pair_in(window.reviewed, {card.loaded.source, card.loaded.id}))
            window.reviewed.push_back({card.loaded.source, card.loaded.id});
        return {};
    }
    case Kind::ChangesDone: break;
    }
    SkillsReport report{std::nullopt, result.message, true, result.changed};
    if (!window.changes_in_flight)
        return report;
    const SkillChangesJob& pending = *window.changes_in_flight;
    const SkillIdentity answered{SkillIdentityKind(result.identity_kind), result.source, result.id};
    const bool both_marks = pending.identity.kind == SkillIdentityKind::Marks && answered.kind == SkillIdentityKind::Marks;
    const bool same_card = pending.identity.kind != SkillIdentityKind::Marks && pending.identity == answered;
    // Number, origin and both lists must agree with the pending job; otherwise the answer is
    // reported but the window's state is left alone.
    if (pending.request != result.changes_request || !(both_marks || same_card) || pending.install != result.install ||
        pending.remove != result.remove)
        return report;
    const bool from_marks = both_marks;
    // `pending` refers into this value and must not be used after the reset. Clearing it before
    // the card is opened again below is also what lets that card fetch its document.
    window.changes_in_flight.reset();
    ++window.changes_epoch;
    window.loading = false;
    // Lists and documents asked for before this point may describe the state before the change, so
    // both request numbers move on.
    ++window.list_request;
    ++window.card_request;
    if (result.installed_after) {
        // The answer's set replaces the skills that have a source. Local ones, with an empty
        // source, are kept.
        std::erase_if(window.installed, [](const SkillPair& pair) { return !pair.first.empty(); });
        for (const SkillPair& pair : *result.installed_after)
            window.installed.push_back(pair);
        // A mark that has been fulfilled goes back to AsInstalled. For a job made from marks, this
        // happens only if the mark is still On: a skill switched off while it was being installed
        // keeps its Off and counts as a pending removal.
        for (const SkillPair& pair : result.install)
            if (sk_pair_in(window.installed, pair))
                if (auto mark = window.marks.find(pair);
                    mark != window.marks.end() && (!from_marks || mark->second == SkillMark::On))
                    mark->second = SkillMark::AsInstalled;
        for (const SkillPair& pair : result.remove)
            if (!sk_pair_in(window.installed, pair))
                if (auto mark = window.marks.find(pair);
                    mark != window.marks.end() && (!from_marks || mark->second == SkillMark::Off))
                    mark->second = SkillMark::AsInstalled;
    }
    window.status = result.message ? SkillsStatus{SkillsStatusKind::Text, sk_safe(*result.message)} : SkillsStatus{};
    // The ticks come first, since the boxes and the summary below are computed from them.
    skills_marks_to_checked(window);
    if (window.card) {
        const SkillIdentity identity = window.card->identity;
        // The card is reloaded to show the new state. For a skill with a source it opens as
        // NotInstalled, which withdraws its reviewed entry until the document is shown again; the
        // answer then sets the real state.
        skill_card_open(window, identity.kind == SkillIdentityKind::Local
                                    ? identity
                                    : SkillIdentity{SkillIdentityKind::NotInstalled, identity.source, identity.id});
    }
    skills_mark_boxes(window.rows);
    skills_pending_update(window);
    sk_selection_texts_copy(window);
    return report;
}

} // namespace quarnel::app
