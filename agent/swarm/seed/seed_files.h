#include "text/packed_rows.h"
// agent/swarm/seed/seed_files.h: where the build tool keeps a unit's files in a profile
// directory of `target` and the few parts of them the seeding reads: fingerprint stems, the
// first line and env lines of a dep-info file, the dependency hashes of a fingerprint JSON, and
// the names its output files may have. Nothing here writes. Pure except `dep_info_read`; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// A unit recorded in `.fingerprint/NAME-HASH`, or one nested as `build/NAME/HASH`.
enum class UnitKind : uint8_t { Fingerprint, Nested };

enum class UnitCheckState : uint8_t { Unvisited = 0, Approved = 1, Refused = 2 };

struct SeedOutput {
    std::filesystem::path path; // relative to the profile directory
    bool may_link = false;
    bool operator==(const SeedOutput&) const = default;
};

// One build unit of a profile directory as the seeding reads it.
struct SeedUnit {
    std::string name;
    std::string hash;      // 16 hex digits of its directory name
    std::string stem;      // the fingerprint JSON's file name without ".json"
    std::string fp_hash;   // the content of the file named by the stem
    std::string fp_json;
    std::vector<SeedOutput> outputs; // filled by the check
    int64_t fp_time = 0;             // last-write time of the hash file, ns since 1970
    UnitKind kind = UnitKind::Fingerprint;
    UnitCheckState state = UnitCheckState::Unvisited;
};

std::filesystem::path unit_build_dir(const SeedUnit& unit);
std::filesystem::path unit_fingerprint_dir(UnitKind kind, std::string_view name, std::string_view hash);

struct StemSplit {
    std::string_view kind; // "lib", "bin", "integration-test", "example", "bench", "build-script"
    std::string_view target;
    bool operator==(const StemSplit&) const = default;
};
// KIND-TARGET; a "test-" before it is a test build of the same kind.
std::optional<StemSplit> stem_kind_split(std::string_view stem);

struct DepInfoDir {
    std::filesystem::path dir; // relative to the profile directory
    std::string target;        // `-` written `_`, as the build tool names files
    bool operator==(const DepInfoDir&) const = default;
};
std::optional<DepInfoDir> dep_info_dir(const SeedUnit& unit);

struct DepInfo {
    std::vector<std::string> deps; // as written, relative ones to the session root
    bool env_names_session = false; // an env-dep value names the session's path
    bool operator==(const DepInfo&) const = default;
};
// The dependencies of the first line and the env flag of a dep-info text.
DepInfo dep_info_parse(std::string_view text, const std::vector<std::string>& forms);
// The unit's dep-info file in the session profile directory, read and parsed; none when it
// cannot be read as UTF-8 text.
std::optional<DepInfo> dep_info_read(const std::filesystem::path& profile_dir, const SeedUnit& unit,
                                     const std::vector<std::string>& forms);

// The 16-digit hashes of the units a fingerprint JSON depends on; none when its dependency array
// cannot be read.
std::optional<std::vector<std::string>> fingerprint_deps_parse(std::string_view json);

// The bytes of a file of at most `max_bytes`, or none; with SeedRead::Utf8 none also for bytes that
// are not UTF-8.
enum class SeedRead : uint8_t { Bytes, Utf8 };
std::optional<std::string> seed_file_read(const std::filesystem::path& path, size_t max_bytes, SeedRead read);

struct ArtefactPattern {
    std::string_view prefix;
    std::string_view suffix;
    bool may_link;
};
inline constexpr auto each_artefact_patterns_text = [](auto& row, auto&& text) {
    text(row.prefix);
    text(row.suffix);
};
inline constexpr auto ARTEFACT_PATTERNS_PACKED = text::pack_rows(
    [] {
        return std::array<ArtefactPattern, 10>{{
            {"lib", ".rlib", true},
            {"lib", ".rmeta", true},
            {"", "", false},
            {"", ".exe", false},
            {"lib", ".so", false},
            {"lib", ".dylib", false},
            {"", ".dll", false},
            {"lib", ".a", false},
            {"", ".lib", false},
            {"", ".wasm", false},
        }};
    },
    each_artefact_patterns_text);
inline constexpr text::RowsView<text::packed_rows<ARTEFACT_PATTERNS_PACKED, decltype(each_artefact_patterns_text)>>
    ARTEFACT_PATTERNS{};

} // namespace quarnel::agent
