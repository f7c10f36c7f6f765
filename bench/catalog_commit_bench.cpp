// A capability store of up to 20,000 records: read from capabilities.bin, validated, and a
// catalog publication committed to it. The work grows linearly with the number of records.
#include "accounts/capability/cache_file.h"
#include "accounts/capability/catalog_commit.h"
#include "accounts/capability/validate.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace cap = quarnel::ai::capability;
using quarnel::accounts::CapabilityPublication;
using quarnel::accounts::KindTaggedResult;

// The index picks both the model name and identity_a, so stores of any size get distinct scopes
// and the benchmarks can rebuild one record's scope from its number alone.
cap::CapabilityScope scope_of(size_t index)
{
    cap::CapabilityScope scope;
    scope.provider = "openrouter";
    scope.model = "vendor/model-" + std::to_string(index);
    for (size_t byte = 0; byte < 16; ++byte) {
        // Spreads the low 32 bits of the index over four bytes and repeats them four times; the
        // cast applies before the | 1, which keeps each byte nonzero. Index 300 (0x12C) gives 2D
        // 01 01 01, repeated. Indexes 2 and 3 give the same bytes, so the model name is what tells
        // such neighbours apart.
        scope.identity_a[byte] = static_cast<uint8_t>(index >> (byte % 4 * 8)) | 1;
        scope.identity_b[byte] = 2;
        scope.identity_c[byte] = 3;
    }
    return scope;
}

// Only the context window varies between records; the output limit and the effort words are the
// same everywhere.
cap::NativeFacts facts_of(uint64_t window)
{
    cap::NativeFacts facts;
    facts.context_window = {cap::TokenLimit::State::Known, window};
    facts.output_limit = {cap::TokenLimit::State::Known, 8192};
    facts.efforts = {cap::ControlState::Controllable, {{"low", "medium", "high"}, {cap::DefaultWord::State::Known, "medium"}}};
    return facts;
}

// Every record carries a Native declaration with its kept document and a reservation.
cap::CapabilityStore store_of(size_t records)
{
    cap::CapabilityStore store;
    store.records.reserve(records);
    for (size_t i = 0; i < records; ++i) {
        cap::CapabilityRecord record;
        record.scope = scope_of(i);
        record.clock = 2;
        // One source value goes into the declaration, the provenance entry and the reservation,
        // and all three carry revision 1, so they describe the same declaration.
        const cap::DeclarationSource native{cap::DeclarationSource::Kind::Native, {}};
        record.declarations.push_back({native, 1, facts_of(128000 + i)});
        cap::CapabilityProvenance entry;
        entry.source = native;
        entry.revision = 1;
        entry.origin = {cap::ProvenanceOrigin::Kind::Native, 1, {}};
        entry.confirmation = 1;
        // Built from the same window as the declaration above, so both hold equal facts: record 5
        // has 128005 in each place.
        entry.facts = facts_of(128000 + i);
        record.provenance.push_back(std::move(entry));
        // The scope is copied into the reservation before the next line moves the record away;
        // swapping the two lines would read a moved-from record.
        store.reservations.push_back({record.scope, native, 1});
        store.records.push_back(std::move(record));
    }
    return store;
}

// Owns a directory named after the record count and the encoded store, which is kept in memory so
// that restoring the file costs a write and no new encoding.
struct StoreFile {
    std::filesystem::path dir;
    std::string bytes;

    explicit StoreFile(size_t records)
        : dir(std::filesystem::temp_directory_path() / ("quarnel-commit-bench-" + std::to_string(records)))
    {
        std::filesystem::create_directories(dir);
        bytes = quarnel::accounts::capability_store_encode(store_of(records)).value();
    }
    ~StoreFile() { std::filesystem::remove_all(dir); }
    // Opening the stream truncates whatever a commit left in the file. The temporary stream is
    // destroyed at the end of the statement, which flushes and closes it before the caller goes on
    // to read.
    void reset() const { std::ofstream(dir / "capabilities.bin", std::ios::binary) << bytes; }
};

void BM_StoreValidate(benchmark::State& state)
{
    // Built once, ahead of the loop, so that only validation is timed.
    const cap::CapabilityStore store = store_of(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(quarnel::accounts::capability_records_validate(store).has_value());
    state.SetComplexityN(state.range(0));
}
// Complexity() without an order lets the library choose the best-fitting curve over the three
// sizes; linear growth is what the results should show.
BENCHMARK(BM_StoreValidate)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

// Read the file, check it, and commit one model's publication (the whole locked transaction,
// including the write of the changed store).
void BM_LoadValidateCommit(benchmark::State& state)
{
    const size_t records = static_cast<size_t>(state.range(0));
    const StoreFile file(records);
    KindTaggedResult reading;
    reading.kind = 1;
    // The publication targets the middle record, which the store already holds: with 5000 records
    // that is number 2500, whose window is 130500.
    reading.result.scope = scope_of(records / 2);
    reading.result.facts = facts_of(128000 + records / 2);
    const std::vector<CapabilityPublication> publications = {{scope_of(records / 2), {reading}}};
    for (auto _ : state) {
        state.PauseTiming();
        // Each commit rewrites the file, so the starting bytes are put back with the clock
        // stopped; otherwise later iterations would start from an already changed store.
        file.reset();
        state.ResumeTiming();
        auto read = quarnel::accounts::capability_cache_read(file.dir);
        benchmark::DoNotOptimize(quarnel::accounts::capability_records_validate(read->store).has_value());
        auto applied = quarnel::accounts::capability_sources_commit(file.dir, publications, 1000, 1);
        // One publication went in, so a count other than 1 means the iteration did not do the work
        // being measured.
        if (!applied || *applied != 1)
            state.SkipWithError("the publication was not committed");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadValidateCommit)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
