/*
 * Collects likely secrets from the credentials file by scanning its quoted literals, keys and
 * values alike, without parsing its structure. Literals that pass the filter go to the builder,
 * which sorts them, drops repeats and hashes the result. Failures along the load path meet in one
 * helper that notes the reason in the search's coverage and marks the fingerprint.
 */
#include "agent/sessions/search/credential_policy.h"

#include "platform/file.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

constexpr uint64_t CP_CREDENTIALS_READ_LIMIT = 262144;

CredentialPolicy cp_unavailable(SearchCoverage& coverage)
{
    coverage_note_reason(coverage, CoverageReason::CredentialPolicyUnavailable);
    CredentialPolicy empty = credential_policy_build({});
    // The mark keeps this fingerprint apart from that of a plain empty policy, so material indexed
    // without the secrets is not taken for material that had none to hide.
    empty.fingerprint ^= CREDENTIAL_POLICY_UNAVAILABLE_MARK;
    return empty;
}

// The scan also yields field names, addresses and prose, which would hide harmless text if kept.
// "refresh_token" has 13 bytes and passes the length test, so it is refused by name.
bool cp_is_candidate(const std::string& raw)
{
    const std::string_view t = text::trim_unicode_white_space(raw);
    if (t.size() < 12 || t.find(' ') != std::string_view::npos || t.find('@') != std::string_view::npos)
        return false;
    const std::string lower = text::ascii_lower(t);
    if (lower == "access_token" || lower == "refresh_token")
        return false;
    return !t.starts_with("http://") && !t.starts_with("https://");
}

} // namespace

CredentialPolicy credential_policy_build(std::vector<std::string> candidates)
{
    CredentialPolicy policy;
    // The length is measured trimmed, but the value is kept with its white space.
    for (std::string& value : candidates)
        if (text::trim_unicode_white_space(value).size() >= 8)
            policy.values.push_back(std::move(value));
    // Sorting first makes the fingerprint independent of the order in the file.
    std::sort(policy.values.begin(), policy.values.end());
    policy.values.erase(std::unique(policy.values.begin(), policy.values.end()), policy.values.end());
    uint64_t h = CREDENTIAL_POLICY_BASIS;
    for (const std::string& value : policy.values) {
        for (const char c : value)
            h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        // A closing 0xff, a byte UTF-8 never uses, separates values: "ab","c" and "a","bc" hash
        // differently.
        h = (h ^ 0xffu) * 0x100000001b3ULL;
    }
    policy.fingerprint = h;
    return policy;
}

CredentialPolicy credential_policy_load(const std::optional<std::filesystem::path>& path, SearchIoCounters& io,
                                        SearchCoverage& coverage)
{
    if (!path)
        return credential_policy_build({});
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(*path);
    if (!type || !*type)
        return type ? credential_policy_build({}) : cp_unavailable(coverage);
    if (**type == platform::EntryType::Directory || **type == platform::EntryType::Symlink)
        return cp_unavailable(coverage);
    io.credential_files_opened.fetch_add(1, std::memory_order_relaxed);
    auto opened = journal_open_checked(*path, io);
    if (!opened)
        return cp_unavailable(coverage);
    std::string bytes;
    auto read = journal_read_bounded(opened->file, opened->identity.size, CP_CREDENTIALS_READ_LIMIT, io, bytes);
    // More bytes than the size seen at opening means the file changed meanwhile, so its content is
    // not used.
    if (!read || read->grew || bytes.size() > opened->identity.size)
        return cp_unavailable(coverage);
    const std::string textual = text::utf8_lossy(bytes);

    std::vector<std::string> candidates;
    bool inside = false;
    bool escaped = false;
    std::string current;
    for (const char c : textual) {
        if (!inside) {
            if (c == '"') {
                inside = true;
                current.clear();
            }
            continue;
        }
        // An escaped quote belongs to the literal and does not end it.
        if (escaped) {
            current.push_back(c);
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inside = false;
            if (cp_is_candidate(current))
                candidates.push_back(current);
        } else {
            current.push_back(c);
        }
    }
    return credential_policy_build(std::move(candidates));
}

} // namespace quarnel::agent
