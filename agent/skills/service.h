// agent/skills/service.h: the skills services of one session: the catalogue's lists merged with
// the project's skills (a saved list counting as fresh for a day), the search, the documents and
// the store, behind one shared handle. Each operation blocks (files, locks, network) and runs on
// the calling thread; the handle may be held by several threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/skills/document.h"
#include "agent/skills/listing.h"
#include "agent/skills/store.h"

namespace quarnel::agent {

inline constexpr std::string_view SKILLS_CACHE_FILE = "skills-sh.tsv";
inline constexpr size_t SKILLS_SEARCH_LIMIT = 50;

// Called once, on the calling thread, with the local part of the answer before the network is
// asked.
using SkillsEarly = std::function<void(SkillsListing)>;

Result<SkillsListing> skills_catalog_lists(SkillsContext& state, bool refresh, const SkillsEarly& early);
Result<SkillsListing> skills_catalog_search(SkillsContext& state, std::string_view query, const SkillsEarly& early);
std::string skills_catalog_name();

class SkillsService {
public:
    explicit SkillsService(std::shared_ptr<SkillsContext> state) : m_state(std::move(state)) {}

    std::string skills_catalog_name() const { return agent::skills_catalog_name(); }
    Result<SkillsListing> skills_catalog_lists_early(bool refresh, const SkillsEarly& early) const
    {
        return skills_catalog_lists(*m_state, refresh, early);
    }
    Result<SkillsListing> skills_catalog_search(std::string_view query, const SkillsEarly& early) const
    {
        return agent::skills_catalog_search(*m_state, query, early);
    }
    Result<SkillDocument> skill_document_open(const SkillDocumentSource& source) const
    {
        return agent::skill_document_open(*m_state, source);
    }
    SkillStoreOutcome skills_store_apply(const SkillChanges& changes) const
    {
        return agent::skills_store_apply(*m_state, changes);
    }
    SkillsContext& state() const { return *m_state; }

private:
    std::shared_ptr<SkillsContext> m_state;
};

} // namespace quarnel::agent
