/*
 * Ranks the episodes of this project's past sessions against a query and reads text back from a
 * hit's source id. A search passes through the journal list, the cache sync, the episode
 * collection and the ranking, with one coverage record handed to each step that can fall short.
 * The two calls are tied by the source registry: a search registers its sources there, and a read
 * is given the same registry to resolve the id. The object itself holds only its settings; the
 * registry and the I/O counters are obtained from the agent side on each call.
 */
#include "session/run/setup/session_search_service.h"

#include "agent/sessions/search/rank.h"
#include "agent/sessions/search/source_read.h"

namespace quarnel::session {

namespace {

class ProjectSessionSearch final : public tools::SessionSearchService {
public:
    // The initialiser is positional and follows SearchSettings, so the working directory comes
    // second and the credentials file third, the reverse of their order in SessionSearchPlaces.
    explicit ProjectSessionSearch(const SessionSearchPlaces& places)
        : m_settings{places.data_dir, places.cwd, places.auth_json}
    {
    }

    Result<tools::SessionSearchRanked> rank(std::string_view query, uint64_t wanted) override
    {
        agent::SearchIoCounters& io = agent::search_io_counters();
        agent::SearchCoverage coverage;
        const agent::CredentialPolicy policy = agent::credential_policy_load(m_settings.credentials, io, coverage);
        const agent::JournalListing listing =
            agent::session_journals_list(m_settings.data_dir, m_settings.project_dir, io, coverage);
        tools::SessionSearchRanked out;
        // Without journals the cache is not synced and nothing is registered; the caller still
        // gets a result, with no hits and the coverage gathered so far.
        if (!listing.journals.empty()) {
            const agent::CacheIndex index =
                agent::search_cache_sync(m_settings.data_dir, listing, policy, io, coverage);
            const std::vector<agent::SearchEpisode> episodes = agent::search_episodes_collect(index.rows, coverage);
            // Registration comes before the hits are returned, so a read that follows at once can
            // find their ids.
            agent::search_sources_register(listing.project_hash, listing.directory, index.rows, episodes,
                                           agent::search_source_registry());
            // A wanted count of 0 is raised to 1, while 5 stays 5. The hits belong to this loop's
            // own result, so their strings can be moved out.
            for (agent::SessionSearchHit& hit : agent::session_search_rank(episodes, query, std::max<uint64_t>(wanted, 1)))
                out.hits.push_back({hit.rank, hit.score, std::move(hit.source_id), std::move(hit.episode_key),
                                    std::move(hit.session), std::string(agent::episode_branch_name(hit.branch)),
                                    hit.start_id, hit.end_id, hit.time_ms, hit.incomplete_turn, hit.total_safe_bytes,
                                    std::move(hit.snippet)});
        }
        // Copied last, once every step has had its chance to add to the record.
        out.coverage.complete = coverage.complete;
        out.coverage.scanned_journals = coverage.scanned_journals;
        out.coverage.indexed_episodes = coverage.indexed_episodes;
        out.coverage.skipped_journals = coverage.skipped_journals;
        out.coverage.skipped_records = coverage.skipped_records;
        out.coverage.truncated_tails = coverage.truncated_tails;
        out.coverage.redacted_blocks = coverage.redacted_blocks;
        out.coverage.cache_state = std::string(agent::cache_state_name(coverage.cache_state));
        for (const agent::CoverageReason reason : coverage.reasons)
            out.coverage.reasons.emplace_back(agent::coverage_reason_name(reason));
        return out;
    }

    Result<std::string> read(std::string_view source_id, std::optional<uint64_t> offset, uint64_t limit,
                             uint64_t budget) override
    {
        // An absent offset reads from 0.
        auto read = agent::session_search_read(m_settings, source_id, offset.value_or(0), limit, budget,
                                               agent::search_io_counters(), agent::search_source_registry());
        if (!read)
            return std::unexpected(Error(ErrorKind::Invalid, agent::session_search_error_text(read.error())));
        return agent::session_search_read_json(*read);
    }

private:
    agent::SearchSettings m_settings;
};

} // namespace

std::shared_ptr<tools::SessionSearchService> session_search_service_new(const SessionSearchPlaces& places)
{
    return std::make_shared<ProjectSessionSearch>(places);
}

} // namespace quarnel::session
