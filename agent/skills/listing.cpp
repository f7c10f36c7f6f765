// agent/skills/listing.cpp: the project root and the project's skills listing.
#include "agent/skills/listing.h"

#include "agent/front_matter.h"
#include "agent/repo_probe.h"
#include "agent/skills/checks.h"
#include "agent/skills/provenance.h"
#include "platform/file_read.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The first 2048 bytes of the file (cut back to a whole character) and whether that is all of
// it; nothing read when it cannot be opened.
std::pair<std::string, bool> skill_head_read(const fs::path& file)
{
    // One byte more than the head tells a file that ends there from a longer one: 2048 bytes read
    // mean the whole file, 2049 mean that more follows.
    std::string bytes(SKILL_HEAD_BYTES + 1, '\0');
    size_t got = 0;
    if (auto fd = platform::open_read_only_no_follow(file)) {
        while (got < bytes.size()) {
            auto n = platform::read_some(fd->get(), std::span<char>(bytes.data() + got, bytes.size() - got));
            if (!n || *n == 0)
                break;
            got += *n;
        }
    }
    const bool whole = got <= SKILL_HEAD_BYTES;
    // The byte after the head shows whether a character crosses the limit: a two-byte one at
    // offsets 2047 and 2048 moves the cut back to 2047.
    bytes.resize(whole ? got : text::utf8_floor_boundary(std::string_view(bytes).substr(0, SKILL_HEAD_BYTES + 1), SKILL_HEAD_BYTES));
    return {text::utf8_lossy(bytes), whole};
}

} // namespace

const fs::path& skills_project_root(SkillsContext& state)
{
    // Threads arriving during the probe wait for it. Nothing writes m_root afterwards, so the
    // reference can be read without a lock.
    std::call_once(state.m_root_once,
                   [&] { state.m_root = git_dir_probe(state.working_dir).value_or(state.working_dir); });
    return state.m_root;
}

fs::path skills_dir_of(SkillsContext& state) { return skills_project_root(state) / ".quarnel" / "skills"; }

SkillHeadFields skill_front_matter_head(std::string_view head, bool whole)
{
    const std::optional<FrontMatterSplit> split = front_matter_split(head);
    // In a head that was cut off, the closing line may lie beyond the 2048 bytes, so the fields
    // found so far are used.
    if (!split || (!split->body && whole))
        return {};
    FrontMatterFields fields = front_matter_fields(split->front_matter);
    return {std::move(fields.name), std::move(fields.description)};
}

Result<SkillsListing> skills_list_project(SkillsContext& state)
{
    const fs::path folder = skills_dir_of(state);
    QUARNEL_TRY(skill_path_check(folder));
    std::vector<std::string> names;
    auto listed = platform::list_directory_types(folder, [&](std::string_view name, platform::EntryType) {
        names.emplace_back(name);
    });
    SkillsListing listing;
    if (!listed) {
        if (listed.error().kind() == ErrorKind::NotFound)
            return listing;
        return std::unexpected(skill_system_failure(folder, listed.error()));
    }
    for (const std::string& name : names) {
        // From here a bad entry is skipped, not reported, so one odd directory does not hide the
        // other skills.
        if (!text::utf8_is_valid(name) || !skill_dir_name_valid(name))
            continue;
        const fs::path dir = folder / name;
        const fs::path file = dir / "SKILL.md";
        if (!skill_path_check(file))
            continue;
        // The check above passes for missing components, so existence and type need a lookup of
        // their own.
        auto facts = platform::path_facts(file, platform::FollowLinks::No);
        if (!facts || facts->type != platform::EntryType::File)
            continue;
        SkillsCatalogEntry entry;
        entry.skill = name;
        // The recorded skill must also match the directory: an intact copy of "a" renamed to "b"
        // is listed, but without a source and not as installed.
        if (auto provenance = skill_provenance_verify(dir); provenance && provenance->skill == name) {
            entry.source = provenance->source;
            listing.installed.push_back({provenance->source, name});
        }
        const auto [head, whole] = skill_head_read(file);
        SkillHeadFields fields = skill_front_matter_head(head, whole);
        entry.name = fields.name.empty() ? name : std::move(fields.name);
        entry.description = std::move(fields.description);
        entry.label = "project";
        // In a listing this flag tells that the project holds the skill, so it is set for local
        // skills too; skills_listing_merge derives it from `installed` for the entries it adds.
        entry.official = true;
        listing.entries.push_back(std::move(entry));
    }
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t i = 0; i < listing.entries.size(); ++i)
        keys.emplace_back(text::unicode_lowercase(listing.entries[i].name), i);
    // Sorts places, not entries: the comparison reads `listing.entries`, so nothing may move there
    // until the sort is done. Directory names differ, so equal lower-cased names still get a fixed
    // order.
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return listing.entries[a.second].skill < listing.entries[b.second].skill;
    });
    std::vector<SkillsCatalogEntry> ordered;
    for (const auto& key : keys)
        ordered.push_back(std::move(listing.entries[key.second]));
    listing.entries = std::move(ordered);
    std::sort(listing.installed.begin(), listing.installed.end());
    return listing;
}

void skill_bundle_shown(SkillsContext& state, const SkillChoice& choice, std::string digest)
{
    const std::lock_guard lock(state.m_shown_mutex);
    // A later showing replaces the earlier digest, so only the latest one counts.
    state.m_shown[choice] = std::move(digest);
}

std::optional<std::string> skill_bundle_shown_digest(SkillsContext& state, const SkillChoice& choice)
{
    const std::lock_guard lock(state.m_shown_mutex);
    const auto found = state.m_shown.find(choice);
    if (found == state.m_shown.end())
        return std::nullopt;
    // Returned as a copy made under the lock, since another thread may replace the stored one
    // right after.
    return found->second;
}

} // namespace quarnel::agent
