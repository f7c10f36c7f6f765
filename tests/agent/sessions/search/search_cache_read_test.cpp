// The cache file read on several threads: a file large enough for its trailer to be hashed apart
// and its rows read at once comes back whole, the caller's own check is answered beside it, and
// one changed byte anywhere (a text, a flag only the trailer covers, the trailer) refuses the
// whole file. The episodes collected over the rows stop at the count limit, in row order.
#include "agent/sessions/search/cache_file.h"
#include "agent/sessions/search/corpus.h"

#include "state/hash/fnv.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::agent {
namespace {

SearchEpisode cr_episode(const std::string& session, size_t n, size_t text_bytes)
{
    SearchEpisode e;
    e.session = session;
    e.episode_key = session + "#" + std::to_string(n);
    e.text = "[user] step " + std::to_string(n) + " " + std::string(text_bytes, 'z');
    e.text_hash = state::fnv1a_64(e.text);
    e.source_id = "ss1:" + e.episode_key;
    EpisodeSpan span;
    span.record_id = uint32_t(n + 2);
    span.line_start = 10 * n;
    span.line_end = 10 * n + 9;
    e.spans = {span, span};
    e.spans[1].origin = 1;
    e.spans[1].entry_index = 3;
    e.spans_digest = episode_spans_digest(e.spans);
    e.start_id = e.end_id = e.tip_id = uint32_t(n + 2);
    return e;
}

// Forty rows of three episodes of about 10 KiB: past the size at which the trailer is hashed on
// a thread of its own, and rows enough for several readers.
CacheIndex cr_large_index()
{
    CacheIndex index;
    index.project_hash = 11;
    index.policy_fingerprint = 13;
    index.generation = 2;
    for (int r = 0; r < 40; ++r) {
        CacheRow row;
        row.session = "2024" + std::to_string(100000 + r);
        row.identity.size = uint64_t(1000 + r);
        row.identity.content_fingerprint = uint64_t(r) * 77;
        for (size_t n = 0; n < 3; ++n)
            row.episodes.push_back(cr_episode(row.session, n, 10000 + size_t(r)));
        index.rows.push_back(std::move(row));
    }
    index.index_fingerprint = cache_index_fingerprint(11, 13, index.rows);
    return index;
}

TEST(SearchCacheRead, LargeFileComesBackWholeWithTheCallersAnswer)
{
    const CacheIndex index = cr_large_index();
    const std::string image = cache_index_serialize(index);
    ASSERT_GT(image.size(), size_t(1) << 20);
    EXPECT_EQ(cache_index_parse(image, 11, 13), index);
    for (const bool answer : {true, false}) {
        int calls = 0;
        bool accepted = !answer;
        const std::optional<CacheIndex> parsed = cache_index_parse(
            image, 11, 13,
            [&](const CacheIndex& seen) {
                ++calls;
                EXPECT_EQ(seen, index);
                return answer;
            },
            &accepted);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, index);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(accepted, answer);
    }
}

TEST(SearchCacheRead, OneChangedByteRefusesTheWholeFile)
{
    const CacheIndex index = cr_large_index();
    const std::string image = cache_index_serialize(index);
    // A flag the index fingerprint does not cover: found where the image with it set differs.
    CacheIndex flagged = index;
    flagged.rows[30].lines_dropped = true;
    const std::string other = cache_index_serialize(flagged);
    size_t flag_at = 0;
    while (flag_at < image.size() && image[flag_at] == other[flag_at])
        ++flag_at;
    ASSERT_LT(flag_at, image.size() - 8);
    const size_t text_at = image.rfind(std::string(64, 'z'));
    ASSERT_NE(text_at, std::string::npos);
    const struct {
        const char* what;
        size_t at;
        char value;
    } changes[] = {
        {"a text of the last row", text_at, 'y'},
        {"a flag only the trailer covers", flag_at, 1},
        {"the trailer", image.size() - 3, char(image[image.size() - 3] ^ 0x10)},
        {"the row count", 56, char(image[56] + 1)},
    };
    for (const auto& change : changes) {
        std::string damaged = image;
        damaged[change.at] = change.value;
        ASSERT_NE(damaged, image) << change.what;
        EXPECT_FALSE(cache_index_parse(damaged, 11, 13)) << change.what;
        bool accepted = false;
        EXPECT_FALSE(cache_index_parse(damaged, 11, 13, [](const CacheIndex&) { return true; }, &accepted))
            << change.what;
    }
    EXPECT_FALSE(cache_index_parse(image.substr(0, image.size() - 1), 11, 13));
}

TEST(SearchCorpus, CollectionStopsAtTheEpisodeLimitInRowOrder)
{
    const struct {
        std::vector<size_t> rows;
        size_t kept;
        bool over;
    } cases[] = {
        {{3000, 3000, 3000}, SEARCH_EPISODES_MOST, true},
        {{8192}, 8192, false},
        {{8191, 1}, 8192, false},
        {{8192, 1}, 8192, true},
        {{0, 5, 0}, 5, false},
    };
    for (const auto& c : cases) {
        std::vector<CacheRow> rows;
        for (size_t r = 0; r < c.rows.size(); ++r) {
            CacheRow row;
            row.session = "s" + std::to_string(r);
            for (size_t n = 0; n < c.rows[r]; ++n) {
                SearchEpisode e;
                e.session = row.session;
                e.episode_key = row.session + "#" + std::to_string(n);
                row.episodes.push_back(std::move(e));
            }
            rows.push_back(std::move(row));
        }
        SearchCoverage coverage;
        const std::vector<SearchEpisode> episodes = search_episodes_collect(rows, coverage);
        ASSERT_EQ(episodes.size(), c.kept);
        // Row by row, each row's episodes in order.
        size_t at = 0;
        for (const CacheRow& row : rows)
            for (const SearchEpisode& e : row.episodes) {
                if (at < episodes.size()) {
                    EXPECT_EQ(episodes[at].episode_key, e.episode_key);
                    ++at;
                }
            }
        const bool noted = std::find(coverage.reasons.begin(), coverage.reasons.end(),
                                     CoverageReason::EpisodeCountLimitExceeded) != coverage.reasons.end();
        EXPECT_EQ(noted, c.over);
        EXPECT_EQ(coverage.indexed_episodes, c.kept);
    }
}

} // namespace
} // namespace quarnel::agent
