/*
 * Finds skills on disk and renders them for the system prompt. `skill_set_build` scans each root
 * through `skills_collect`, which reads every SKILL.md head with `skill_entry_read`, then
 * `skills_merge` reduces all roots to one listing per name. The merged listings are copies, so
 * they must be rebuilt with `skills_merge` whenever the roots change. `skills_section_render`
 * works from those listings alone, while `skill_set_entries` goes back to the roots for the full
 * entries.
 */
#include "agent/skills.h"

#include "agent/skills/listing.h"
#include "agent/repo_probe.h"
#include "accounts/catalog/sort_keys.h"
#include "state/fs/text_file.h"
#include "state/sort.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The header counts towards both byte limits of the section: its 118 bytes leave 5882 of the 6000
// for the skill lines.
constexpr std::string_view SKILLS_HEADER = "\n\n# Skills\n\nRead a skill's file if it suits the task. A path inside the "
                                           "file is relative to the file's own directory.\n";
static_assert(SKILLS_HEADER.size() == 118);

std::string lossy(std::string_view bytes)
{
    std::string out;
    text::utf8_append_lossy(out, bytes);
    return out;
}

// The first `most` characters of a text, with "…" when it had more.
std::string cut_chars(const std::string& text, size_t most)
{
    // Counts decoded characters, not bytes, so the cut never falls inside a multi-byte character.
    size_t chars = 0;
    size_t i = 0;
    while (i < text.size() && chars < most) {
        i += text::utf8_decode_at(text, i).length;
        ++chars;
    }
    // A text of exactly `most` characters ends here whole; with a limit of 160, only the 161st
    // character brings the "…".
    if (i >= text.size())
        return text;
    return text.substr(0, i) + "…";
}

} // namespace

std::string one_line_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        const char32_t c = step.code_point;
        // Without this a line feed in a name or description would start a new line in the prompt's
        // list. Invalid bytes are copied as they stand.
        if (step.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
            out += ' ';
        else
            out.append(text.substr(i, step.length));
        i += step.length;
    }
    return out;
}

SkillEntry skill_entry_read(const fs::path& skill_file, std::string_view dir_name)
{
    SkillEntry entry;
    entry.path = skill_file;
    entry.dir_name = std::string(dir_name);
    entry.modified_ns = file_modified_ns(skill_file);

    // Only a regular file is read, and its open never waits: a pipe named SKILL.md in a project
    // must not hang the session. Anything else reads as empty.
    std::string bytes = state::regular_file_head(skill_file, SKILL_FILE_READ_BYTES + 1).value_or(std::string());
    // One byte more than the limit was asked for, so a longer result proves that the file goes on;
    // a file of exactly 2048 bytes counts as complete.
    const bool truncated = bytes.size() > SKILL_FILE_READ_BYTES;
    if (truncated) {
        size_t cut = SKILL_FILE_READ_BYTES;
        // Steps back over continuation bytes (10xxxxxx) to the start of the character that crosses
        // the limit. For a three-byte character starting at 2047, `cut` goes from 2048 to 2047 and
        // the whole character is dropped.
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.resize(cut);
    }
    // The second argument tells the parser whether it sees the complete file or only its
    // beginning.
    SkillHeadFields fields = skill_front_matter_head(lossy(bytes), !truncated);
    entry.name = std::move(fields.name);
    entry.description = std::move(fields.description);
    if (entry.name.empty())
        entry.name = entry.dir_name;
    return entry;
}

std::vector<SkillEntry> skills_collect(const fs::path& root)
{
    std::vector<SkillEntry> skills;
    std::error_code ec;
    // The error-code overloads keep a missing or unreadable root from throwing; it simply has no
    // skills.
    fs::directory_iterator it(root, ec);
    if (ec)
        return skills;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path candidate = it->path() / "SKILL.md";
        if (!exists_as_file(candidate))
            continue;
        skills.push_back(skill_entry_read(candidate, lossy(it->path().filename().native())));
    }
    // A directory iterator gives its entries in no specified order, so the sort is what makes the
    // list's order by name dependable.
    accounts::sort_list_in_place(skills, &root_skills_compare);
    return skills;
}

std::strong_ordering root_skills_compare(std::span<const SkillEntry> skills, size_t i, size_t j)
{
    state::sort_index_check(skills.size(), i, j);
    return accounts::sort_text_order(skills[i].name, skills[j].name);
}

std::strong_ordering merged_skills_compare(std::span<const MergedSkillKey> keys, size_t i, size_t j)
{
    state::sort_index_check(keys.size(), i, j);
    if (auto by_name = accounts::sort_text_order(keys[i].name, keys[j].name); by_name != 0)
        return by_name;
    // The last root's skill goes first: true before false.
    return keys[j].last_root <=> keys[i].last_root;
}

void skills_merge(SkillSet& set)
{
    // Points into `set.roots`, which must stay unchanged until the listings have been copied out
    // below.
    struct Candidate {
        const SkillEntry* skill;
        bool last_root;
    };
    std::vector<Candidate> all;
    for (const SkillRoot& root : set.roots)
        for (const SkillEntry& skill : root.skills)
            all.push_back({&skill, root.last_root});
    if (all.size() >= 2) {
        std::vector<MergedSkillKey> keys;
        keys.reserve(all.size());
        for (const Candidate& candidate : all)
            keys.push_back({candidate.skill->name, candidate.last_root});
        // The sort runs over light keys and yields index positions, which are then applied to the
        // candidates; `keys` and `all` must therefore have the same order beforehand.
        std::vector<size_t> permutation = accounts::sort_list_permutation(std::span<const MergedSkillKey>(keys), &merged_skills_compare);
        state::sort_permute_in_place(all, permutation);
    }
    set.merged.clear();
    set.from_last_root.clear();
    for (size_t i = 0; i < all.size(); ++i) {
        // Equal names are neighbours after the sort, so one look back is enough. With "a" in an
        // early root and "a" and "b" in the last one, the last root's "a" is kept, the other
        // skipped, and "b" follows.
        if (i > 0 && all[i].skill->name == all[i - 1].skill->name)
            continue;
        set.merged.push_back({all[i].skill->name, all[i].skill->description, all[i].skill->path});
        set.from_last_root.push_back(all[i].last_root);
    }
}

std::string skills_section_render(std::span<const SkillListing> merged, const fs::path& working_dir)
{
    if (merged.empty())
        return {};
    std::vector<std::string> shown;
    shown.reserve(merged.size());
    // Paths are prepared once because both passes below print them.
    for (const SkillListing& skill : merged)
        shown.push_back(one_line_text(path_for_display(skill.path, working_dir)));

    std::string text(SKILLS_HEADER);
    bool fits = true;
    // First pass, with descriptions. One line too many discards the whole attempt, so descriptions
    // are shown for all skills or for none.
    for (size_t i = 0; i < merged.size() && fits; ++i) {
        const std::string line = "\n- " + one_line_text(merged[i].name) + " — "
                                 + cut_chars(one_line_text(merged[i].description), SKILL_DESCRIPTION_MAX_CHARS) + " ("
                                 + shown[i] + ")";
        if (text.size() + line.size() > SKILLS_SECTION_MAX_BYTES)
            fits = false;
        else
            text += line;
    }
    if (fits)
        return text;

    text = SKILLS_HEADER;
    size_t remaining = merged.size();
    for (size_t i = 0; i < merged.size(); ++i) {
        const std::string line = "\n- " + one_line_text(merged[i].name) + " (" + shown[i] + ")";
        // While two or more skills remain, 88 bytes are held back for the closing "more skills"
        // line, which takes 62 bytes plus the digits of its number. The last skill needs no such
        // line after it and may use the full 6000.
        const size_t limit = remaining < 2 ? SKILLS_SECTION_MAX_BYTES : SKILLS_SECTION_COMPACT_BYTES;
        if (text.size() + line.size() > limit) {
            // `remaining` still includes the skill that did not fit: if 10 of 12 were listed, the
            // line says 2.
            text += "\n- … and " + std::to_string(remaining) + " more skills (use find/read under .quarnel/skills/)";
            break;
        }
        text += line;
        --remaining;
    }
    return text;
}

SkillSet skill_set_build(std::span<const fs::path> roots, const fs::path& working_dir)
{
    SkillSet set;
    for (size_t i = 0; i < roots.size(); ++i) {
        SkillRoot root;
        root.path = roots[i];
        root.last_root = i + 1 == roots.size();
        if (root.last_root && path_components_equal(root.path, working_dir / ".quarnel" / "skills")) {
            const std::optional<fs::path> repo = git_dir_probe(working_dir);
            // Replaced before the checks below, so the existence flag, the time and the skills all
            // belong to the directory that is really scanned.
            root.path = (repo ? *repo : working_dir) / ".quarnel" / "skills";
        }
        std::error_code ec;
        root.existed = fs::exists(fs::status(root.path, ec)) && !ec;
        if (root.existed)
            root.modified_ns = file_modified_ns(root.path);
        root.skills = skills_collect(root.path);
        set.roots.push_back(std::move(root));
    }
    skills_merge(set);
    return set;
}

std::vector<SkillEntry> skill_set_entries(const SkillSet& set)
{
    std::vector<SkillEntry> entries;
    entries.reserve(set.merged.size());
    for (const SkillListing& kept : set.merged)
        for (const SkillRoot& root : set.roots) {
            // Path and name together identify the entry. The inner loop stops at the first root
            // that has it, so a directory given as two roots yields no duplicate.
            const auto found = std::ranges::find_if(
                root.skills, [&](const SkillEntry& skill) { return skill.path == kept.path && skill.name == kept.name; });
            if (found != root.skills.end()) {
                entries.push_back(*found);
                break;
            }
        }
    return entries;
}

} // namespace quarnel::agent
