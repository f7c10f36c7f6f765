// accounts/capability/cache_file.h: the byte form of capabilities.bin, its reader with a load
// status, and the encoder the writers use; any thread (readers take no lock, writers hold the
// file's data lock around read, change and write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::CapabilityStore;

inline constexpr std::string_view CAPABILITY_CACHE_FILE = "capabilities.bin";
inline constexpr std::string_view CAPABILITY_CACHE_MAGIC = "QUARNCAP";
inline constexpr uint32_t CAPABILITY_CACHE_VERSION = 5;
inline constexpr size_t CAPABILITY_CACHE_MAX_BYTES = 33554432;
// Texts in the file are at most this many bytes.
inline constexpr uint64_t CAPABILITY_CACHE_TEXT_MAX = 4096;

enum class CacheLoadStatus : uint8_t { Absent, Loaded, UnknownVersion, Damaged };

// With any status but Loaded the store is empty.
struct CapabilityCacheRead {
    CapabilityStore store;
    CacheLoadStatus status = CacheLoadStatus::Absent;
};

// Reads `directory`/capabilities.bin. A damaged file or one of an unknown version is a status,
// not an error; errors are the I/O errors of opening and reading, and the invalid-data error
// "capability cache is incompatible or damaged; original retained" when the path is a
// directory or a link.
Result<CapabilityCacheRead> capability_cache_read(const std::filesystem::path& directory);

// Decodes a whole file's bytes; the status is never Absent.
CapabilityCacheRead capability_cache_decode(std::string_view bytes);

// The whole file, version 5, for a store that passes validation; fails with the validation
// message, or "invalid capability cache encoding" when the bytes would be over 32 MiB or could
// not be read back.
Result<std::string> capability_store_encode(const CapabilityStore& store);

} // namespace quarnel::accounts
