// Catalog commit: publications applied to capabilities.bin under its lock, skipped ones
// leaving the others, and a file that cannot be read left as it was.
#include "accounts/capability/catalog_commit.h"

#include "accounts/capability/cache_file.h"
#include "tests/accounts/capability_store_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;
using State = cap::TokenLimit::State;

// Builds small publications, each a scope with the readings fetched for it, commits them to a
// temporary directory and decodes the resulting file to inspect it. A commit first reserves a
// revision and then applies the readings under it, so the record's clock moves twice for each
// successful commit. Most cases vary one reading of the same scope, and the last one works on a
// store in memory to reach its size limit. The fixture's attributes are cleared here so that
// scopes differ by model and identity alone.
cap::CapabilityScope commit_scope(std::string model, uint8_t identity = 1)
{
    cap::CapabilityScope scope = quarnel::test::scope_named("openrouter", identity);
    scope.model = std::move(model);
    scope.attributes.clear();
    scope.extra_attributes.clear();
    scope.protocol = cap::ConnectionProtocol::OpenAiChat;
    return scope;
}

// The context window is the only fact stated, so two readings can clash over nothing else. The
// kind says which sort of document the reading came from, and readings that share a kind end up in
// one provenance entry.
KindTaggedResult commit_reading(const cap::CapabilityScope& scope, uint64_t window, CatalogDocumentKind kind = 1)
{
    KindTaggedResult tagged;
    tagged.kind = kind;
    tagged.result.scope = scope;
    tagged.result.facts.context_window = {State::Known, window};
    return tagged;
}

// The publication's scope is given apart from the scopes inside its readings, which lets a test
// pair the two wrongly.
CapabilityPublication publication(const cap::CapabilityScope& scope, std::vector<KindTaggedResult> results)
{
    return CapabilityPublication{scope, std::move(results)};
}

using quarnel::test::read_file;

// Binary mode keeps the version bytes as given, and the temporary stream closes at the end of the
// statement, so the file is complete before the next call reads it.
void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Meant for use after a commit that should have written the file: any status but Loaded fails the
// calling test, so an empty store cannot pass for a decoded one.
CapabilityStore read_store(const std::filesystem::path& dir)
{
    auto read = capability_cache_read(dir);
    EXPECT_TRUE(read);
    EXPECT_EQ(read->status, CacheLoadStatus::Loaded);
    return read->store;
}

TEST(CapabilityRefreshCommit, AppliesAndSkipsPublicationsOneByOne)
{
    quarnel::test::TempDir dir;
    const cap::CapabilityScope a = commit_scope("m-a");
    const cap::CapabilityScope b = commit_scope("m-b");
    const cap::CapabilityScope c = commit_scope("m-c");
    // Only the first entry can be applied. The second holds a reading of scope a under scope b,
    // the third has two kinds of document disagreeing on the window (128000 against 64000), and
    // the last has no readings. Each is skipped on its own, without failing the commit.
    const std::vector<CapabilityPublication> publications = {
        publication(a, {commit_reading(a, 128000)}),
        publication(b, {commit_reading(a, 64000)}),                       // another scope
        publication(c, {commit_reading(c, 128000), commit_reading(c, 64000, 9)}), // two windows
        publication(commit_scope("m-d"), {}),                           // nothing read
    };
    auto applied = capability_sources_commit(dir.path(), publications, 1000, 1);
    ASSERT_TRUE(applied) << applied.error().message();
    // The result counts the publications applied, not those offered: 1 of 4.
    EXPECT_EQ(*applied, 1u);
    const CapabilityStore store = read_store(dir.path());
    ASSERT_EQ(store.records.size(), 1u);
    const CapabilityRecord& record = store.records[0];
    EXPECT_EQ(record.scope, a);
    EXPECT_EQ(record.clock, 2u) << "one for the reservation, one for the refresh";
    ASSERT_EQ(record.declarations.size(), 1u);
    EXPECT_EQ(record.declarations[0].source.kind, cap::DeclarationSource::Kind::Native);
    // The declaration carries the revision handed out by the reservation, which was clock 1;
    // applying it then moved the clock to 2. The reservation checked below holds that same
    // revision.
    EXPECT_EQ(record.declarations[0].revision, 1u);
    EXPECT_EQ(record.declarations[0].facts.context_window.value, 128000u);
    ASSERT_EQ(record.provenance.size(), 1u);
    // The third argument of the commit is stored as the fetch time.
    EXPECT_EQ(record.provenance[0].fetched_at, 1000u);
    ASSERT_EQ(store.reservations.size(), 1u);
    EXPECT_EQ(store.reservations[0].revision, 1u);
}

TEST(CapabilityRefreshCommit, RepeatedCommitMovesTheClockAndKeepsOneReservation)
{
    quarnel::test::TempDir dir;
    const cap::CapabilityScope a = commit_scope("m-a");
    const std::vector<CapabilityPublication> publications = {publication(a, {commit_reading(a, 128000)})};
    ASSERT_TRUE(capability_sources_commit(dir.path(), publications, 1000, 1));
    const std::string first = read_file(dir / "capabilities.bin");
    ASSERT_TRUE(capability_sources_commit(dir.path(), publications, 1000, 1));
    EXPECT_NE(read_file(dir / "capabilities.bin"), first) << "the same facts still move the clock";
    const CapabilityStore store = read_store(dir.path());
    // The second commit reserves at 3 and applies at 4, so the declaration's revision is 3. The
    // reservation of the scope is replaced rather than added to, which keeps the list at one entry
    // however often the scope is refreshed.
    EXPECT_EQ(store.records[0].clock, 4u);
    EXPECT_EQ(store.records[0].declarations[0].revision, 3u);
    ASSERT_EQ(store.reservations.size(), 1u);
    EXPECT_EQ(store.reservations[0].revision, 3u);

    // Nothing applicable: the file keeps its bytes.
    const std::string before = read_file(dir / "capabilities.bin");
    // An empty publication is a success with a count of 0, not an error. Reserving a revision for
    // it would already have changed the bytes, so no reservation may be written either.
    auto applied = capability_sources_commit(dir.path(), {publication(a, {})}, 2000, 1);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, 0u);
    EXPECT_EQ(read_file(dir / "capabilities.bin"), before);
}

TEST(CapabilityRefreshCommit, DropsTheScopesNativePublications)
{
    quarnel::test::TempDir dir;
    const cap::CapabilityScope a = commit_scope("m-a");
    ASSERT_TRUE(capability_sources_commit(dir.path(), {publication(a, {commit_reading(a, 128000)})}, 1000, 1));
    CapabilityStore store = read_store(dir.path());
    // A commit leaves no such publication behind, so one is added by hand and the store is encoded
    // again. Its scope, Native source and revision are taken to match the declaration already
    // stored.
    cap::CatalogPublication stored;
    stored.scope = a;
    stored.source = {cap::DeclarationSource::Kind::Native, {}};
    stored.revision = store.records[0].declarations[0].revision;
    store.publications.push_back(stored);
    auto bytes = capability_store_encode(store);
    ASSERT_TRUE(bytes) << bytes.error().message();
    write_bytes(dir / "capabilities.bin", *bytes);

    ASSERT_TRUE(capability_sources_commit(dir.path(), {publication(a, {commit_reading(a, 128000)})}, 1000, 1));
    EXPECT_TRUE(read_store(dir.path()).publications.empty());
}

TEST(CapabilityRefreshCommit, UnreadableFilesAreLeftAsTheyWere)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The file starts with eight letters and a four-byte version, lowest byte first. The explicit
    // length is needed because the version contains zero bytes, at which a plain literal would
    // end.
    std::string version6 = "QUARNCAP";
    version6 += std::string("\x06\x00\x00\x00", 4);
    const std::vector<Case> cases = {
        {"newer version", version6},
        {"damaged", std::string("QUARNCAP\x05\x00\x00\x00", 12) + "garbage"},
    };
    const cap::CapabilityScope a = commit_scope("m-a");
    // A fresh directory for each case keeps one file from affecting the next. The bytes are
    // compared after the failure because a refused commit must not replace data that another build
    // may still be able to read.
    for (const Case& c : cases) {
        quarnel::test::TempDir dir;
        write_bytes(dir / "capabilities.bin", c.bytes);
        auto applied = capability_sources_commit(dir.path(), {publication(a, {commit_reading(a, 128000)})}, 1000, 1);
        ASSERT_FALSE(applied) << c.name;
        EXPECT_EQ(applied.error().message(), "capability cache is incompatible or damaged; original retained") << c.name;
        EXPECT_EQ(read_file(dir / "capabilities.bin"), c.bytes) << c.name;
    }

    // An old version reads as an empty store and is replaced.
    quarnel::test::TempDir dir;
    std::string version3 = "QUARNCAP";
    version3 += std::string("\x03\x00\x00\x00", 4);
    write_bytes(dir / "capabilities.bin", version3);
    auto applied = capability_sources_commit(dir.path(), {publication(a, {commit_reading(a, 128000)})}, 1000, 1);
    ASSERT_TRUE(applied) << applied.error().message();
    // The one record comes from this commit, as the old file contributed nothing.
    EXPECT_EQ(read_store(dir.path()).records.size(), 1u);
}

// The Muse files of one home are all documents of one kind: one kept reading per kind.
TEST(CapabilityRefreshCommit, ReadingsOfOneKindMergeIntoOneEntry)
{
    quarnel::test::TempDir dir;
    const cap::CapabilityScope a = commit_scope("m-a");
    const cap::CapabilityScope b = commit_scope("m-b");
    // Both readings have kind 9. The first states only the window, the second only an output limit
    // of 8192 and a note, so they complement each other.
    KindTaggedResult window = commit_reading(a, 128000, 9);
    KindTaggedResult output = commit_reading(a, 128000, 9);
    output.result.facts.output_limit = {State::Known, 8192};
    output.result.facts.context_window = {};
    output.result.notes = {"catalog document is incomplete; missing fields remain unknown"};
    const std::vector<CapabilityPublication> publications = {
        publication(a, {window, output}),
        publication(b, {commit_reading(b, 128000, 9), commit_reading(b, 64000, 9)}), // the files disagree
    };
    auto applied = capability_sources_commit(dir.path(), publications, 1000, 1);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(*applied, 1u);
    const CapabilityStore store = read_store(dir.path());
    ASSERT_EQ(store.records.size(), 1u);
    ASSERT_EQ(store.records[0].provenance.size(), 1u);
    const cap::CapabilityProvenance& entry = store.records[0].provenance[0];
    EXPECT_EQ(entry.facts.context_window.value, 128000u);
    EXPECT_EQ(entry.facts.output_limit.value, 8192u);
    // The note of the second reading survives the merge, so the entry still tells that one of its
    // documents was incomplete.
    EXPECT_EQ(entry.diagnostics, output.result.notes);
}

TEST(CapabilityRefreshCommit, FullStoreTakesNoNewScope)
{
    CapabilityStore store;
    // Fills the list to its limit with distinct scopes, m-0 upwards, directly in memory; the
    // function called below applies one publication without the file or its lock.
    store.records.resize(ai::capability::CAPABILITY_LIST_MAX);
    for (size_t i = 0; i < store.records.size(); ++i) {
        store.records[i].scope = commit_scope("m-" + std::to_string(i));
    }
    const cap::CapabilityScope fresh = commit_scope("m-new");
    EXPECT_FALSE(capability_publication_apply(store, publication(fresh, {commit_reading(fresh, 1000)}), 1, 1));
    const cap::CapabilityScope held = commit_scope("m-7");
    // The limit applies to adding a record, not to refreshing one. Scope m-7 is already held at
    // index 7, so its record takes the declaration in place and the list keeps its length.
    EXPECT_TRUE(capability_publication_apply(store, publication(held, {commit_reading(held, 1000)}), 1, 1));
    EXPECT_EQ(store.records.size(), ai::capability::CAPABILITY_LIST_MAX);
    EXPECT_EQ(store.records[7].declarations.size(), 1u);
}

} // namespace
} // namespace quarnel::accounts
