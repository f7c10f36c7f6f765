// agent/sessions/search/credential_policy.h: the literal secrets of the credentials file that
// session search keeps out of what it indexes and shows, and their fingerprint, which the search
// cache and every source id carry; loaded afresh for each search or read, any thread.
#pragma once

#include "agent/sessions/search/coverage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

struct CredentialPolicy {
    std::vector<std::string> values; // distinct, ascending byte order
    uint64_t fingerprint = 0;
};

inline constexpr uint64_t CREDENTIAL_POLICY_BASIS = 0x4d619e211a2927c7ULL;
inline constexpr uint64_t CREDENTIAL_POLICY_UNAVAILABLE_MARK = 0xdeadbeefcafebabeULL;

// Values of at least 8 bytes once trimmed, sorted, repeats dropped, and their fingerprint.
CredentialPolicy credential_policy_build(std::vector<std::string> candidates);

// The long string literals of the credentials file (at most 256 KiB, no link, a regular file);
// no path or no file gives the empty policy; a file that cannot be used gives the empty policy
// under a marked fingerprint and "credential_policy_unavailable".
CredentialPolicy credential_policy_load(const std::optional<std::filesystem::path>& path, SearchIoCounters& io,
                                        SearchCoverage& coverage);

} // namespace quarnel::agent
