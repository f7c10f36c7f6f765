// agent/skills/service.cpp: the catalogue lists with their saved copy, and the search.
#include "agent/skills/service.h"

#include "agent/skills/checks.h"
#include "agent/skills/merge.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/lang/lang.h"
#include "text/percent_encode.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

using EntryList = std::vector<SkillsCatalogEntry>;

// A path that fails the check counts as having no saved copy, so callers fall through to the
// network or to the local skills instead of failing.
std::optional<EntryList> cache_read_checked(const fs::path& cache, CacheAge age)
{
    if (!skill_path_check(cache))
        return std::nullopt;
    return skills_catalog_cache_read(cache, age);
}

// Trending first; an all-time entry of the same skill and source adds its installs and fills an
// empty description, any other is appended.
EntryList lists_combine(EntryList trending, EntryList all_time)
{
    for (SkillsCatalogEntry& entry : all_time) {
        // The search also covers entries appended in earlier rounds, so a skill listed twice in
        // the all-time list is folded into one.
        auto same = std::find_if(trending.begin(), trending.end(), [&](const SkillsCatalogEntry& e) {
            return e.skill == entry.skill && e.source == entry.source;
        });
        if (same == trending.end()) {
            trending.push_back(std::move(entry));
            continue;
        }
        // The larger count wins, not the sum: 120 trending and 900 all-time installs give 900.
        same->installs = std::max(same->installs, entry.installs);
        if (same->description.empty())
            same->description = std::move(entry.description);
    }
    return trending;
}

void cache_write(const fs::path& cache, const EntryList& entries)
{
    // Saving is best effort: after a refused path, a directory that cannot be made or a failed
    // write, the caller still returns the entries it fetched.
    if (!skill_path_check(cache))
        return;
    std::string text;
    for (const SkillsCatalogEntry& entry : entries)
        text += skills_catalog_cache_line(entry);
    if (!platform::create_directories(cache.parent_path(), 0755))
        return;
    (void)state::write_file_atomic(cache, text);
}

Result<EntryList> list_get(const std::string& base, std::string_view path, std::string_view label)
{
    const std::string body = QUARNEL_TRY(skills_catalog_get(base + std::string(path)));
    return skills_catalog_list_parse(body, label);
}

SkillsListing with_notice(SkillsListing listing, std::string_view english_template, const std::string& message)
{
    // The template passes through skills_text with its {} still open; the message is filled in
    // afterwards.
    listing.notice = state::fill_placeholders(skills_text(english_template), {message});
    return listing;
}

} // namespace

std::string skills_catalog_name() { return std::string(SKILLS_CATALOG_NAME); }

Result<SkillsListing> skills_catalog_lists(SkillsContext& state, bool refresh, const SkillsEarly& early)
{
    // Failing to list the project's own skills ends the call before early has run; later failures
    // only add a notice.
    SkillsListing listing = QUARNEL_TRY(skills_list_project(state));
    // early gets a clone because the listing itself is moved into a merge or a notice below.
    early(skills_listing_clone(listing));
    const fs::path cache = state.store_dir / SKILLS_CACHE_FILE;
    // A refresh skips only this shortcut; when the network fails, the saved copy is still used
    // further down.
    if (!refresh)
        if (std::optional<EntryList> saved = cache_read_checked(cache, {SKILLS_CACHE_FRESH_SECS, 0}))
            return skills_listing_merge(std::move(listing), std::move(*saved));

    std::string message;
    if (auto base = skills_catalog_base_url(state.base_override); !base) {
        message = base.error().message();
    } else {
        Result<EntryList> trending = list_get(*base, "/api/skills/trending/0", "trending");
        Result<EntryList> all_time = list_get(*base, "/api/skills/all-time/0", "all-time");
        // One good list is enough if it has entries. With trending failed and all-time empty, the
        // trending error is reported; with trending empty and all-time failed, the all-time error.
        // Two good lists are combined even when both are empty.
        std::optional<EntryList> combined;
        if (trending && all_time)
            combined = lists_combine(std::move(*trending), std::move(*all_time));
        else if (!trending && all_time && !all_time->empty())
            combined = std::move(*all_time);
        else if (!trending)
            message = trending.error().message();
        else if (!trending->empty())
            combined = std::move(*trending);
        else
            message = all_time.error().message();
        // The entries are saved before the merge takes them by move. They may come from a single
        // list when the other one failed.
        if (combined) {
            cache_write(cache, *combined);
            return skills_listing_merge(std::move(listing), std::move(*combined));
        }
    }
    // Each path that gets here has set message. An old copy is better than none now, so its age no
    // longer matters.
    if (std::optional<EntryList> saved = cache_read_checked(cache, CACHE_AGE_ANY))
        return with_notice(skills_listing_merge(std::move(listing), std::move(*saved)),
                           "{}; showing the saved skills catalog. Retry Refresh.", message);
    return with_notice(std::move(listing), "{}; showing local skills only. Retry Refresh.", message);
}

Result<SkillsListing> skills_catalog_search(SkillsContext& state, std::string_view query, const SkillsEarly& early)
{
    SkillsListing listing = QUARNEL_TRY(skills_list_project(state));
    // The saved catalogue joins the local part at any age, so early can show matches from it
    // before the network answers.
    if (std::optional<EntryList> saved = cache_read_checked(state.store_dir / SKILLS_CACHE_FILE, CACHE_AGE_ANY))
        listing = skills_listing_merge(std::move(listing), std::move(*saved));
    const std::string_view trimmed = text::trim_unicode_white_space(query);
    // Local matching uses the lower-case text, while the request below carries the trimmed query
    // in its own letter case.
    const std::string q = text::unicode_lowercase(trimmed);
    std::erase_if(listing.entries, [&](const SkillsCatalogEntry& e) { return skill_match_rank(e, q) == 0; });
    skills_listing_sort(listing.entries, q);
    early(skills_listing_clone(listing));

    std::string message;
    if (auto base = skills_catalog_base_url(state.base_override); !base) {
        message = base.error().message();
    } else {
        const std::string url = state::fill_placeholders(
            "{}/api/search?q={}&limit={}", {*base, text::url_percent_encode(trimmed), std::to_string(SKILLS_SEARCH_LIMIT)});
        auto body = skills_catalog_get(url);
        Result<EntryList> hits = body ? skills_catalog_list_parse(*body, SKILLS_CATALOG_NAME)
                                      : Result<EntryList>(std::unexpected(body.error()));
        // Hits are merged after the local filter, so one that skill_match_rank would reject still
        // stays. The merged list needs a new sort; on failure the listing has not been moved and
        // serves as the answer.
        if (hits) {
            SkillsListing merged = skills_listing_merge(std::move(listing), std::move(*hits));
            skills_listing_sort(merged.entries, q);
            return merged;
        }
        message = hits.error().message();
    }
    return with_notice(std::move(listing), "{}; showing local matches only. Retry the search.", message);
}

} // namespace quarnel::agent
