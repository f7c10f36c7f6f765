// accounts/capability/catalog_commit.h: a fetched native catalog's readings committed to
// capabilities.bin as the Native declarations of their scopes, in one locked read-change-write
// transaction. Any thread; writers of the file serialise on its data lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "ai/capability/record.h"
#include "accounts/capability/declaration_merge.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityStore;

// What one model's documents say, under that model's connection scope; every result carries a
// copy of the same scope.
struct CapabilityPublication {
    CapabilityScope scope;
    std::vector<KindTaggedResult> results;
};

// How long a writer of capabilities.bin waits for its lock.
inline constexpr uint64_t CAPABILITY_CACHE_LOCK_WAIT_SECONDS = 10;

// Applies every publication that can be accepted (the others are skipped without a message)
// and writes the file only when the store changed. Returns how many were applied; an unknown
// version or a damaged file is refused and left untouched.
Result<uint64_t> capability_sources_commit(const std::filesystem::path& config_dir,
                                           const std::vector<CapabilityPublication>& publications,
                                           uint64_t fetched_at, uint8_t confirmation);

// Applies one publication to a working store (unchanged on error); the step behind the commit.
Result<void> capability_publication_apply(CapabilityStore& store, const CapabilityPublication& publication,
                                          uint64_t fetched_at, uint8_t confirmation);

// Field by field, lists in order.
bool capability_store_equal(const CapabilityStore& a, const CapabilityStore& b);

} // namespace quarnel::accounts
