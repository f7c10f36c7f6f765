// tools/index/advice.h: what a code index build that meets a size limit says instead of a bare
// failure: the path prefixes holding most of the files or bytes it saw, and up to five literal
// `.gitignore` patterns to review (tools/index/ignore_append.h appends the accepted ones). Pure;
// one build thread.
#pragma once

#include "platform/error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

inline constexpr uint64_t INDEX_MAX_FILES = 500000;
inline constexpr size_t ADVICE_PREFIXES_MAX = 4096;
inline constexpr size_t ADVICE_PICKS_MAX = 5;

struct Exclusion {
    std::string pattern;
    uint64_t bytes = 0;
    uint64_t files = 0;
    bool generated = false;
    bool operator==(const Exclusion&) const = default;
};

// A refused build: the text for the person and the suggested exclusions in its order.
struct Refusal {
    std::string message;
    std::vector<Exclusion> exclusions;
    bool operator==(const Refusal&) const = default;
};
struct AdvicePrefix {
    uint64_t bytes = 0;
    uint64_t files = 0;
    bool generated = false;
};
struct ExclusionAdvice {
    std::map<std::string, AdvicePrefix> prefixes;
    uint64_t total_bytes = 0;
    uint64_t total_files = 0;
};

// Whether one path component is a known build or cache directory name.
bool advice_generated_name(std::string_view component);
void exclusion_advice_add_file(ExclusionAdvice& advice, std::string_view path, uint64_t size);
void exclusion_advice_add_prefix(ExclusionAdvice& advice, std::string_view prefix, uint64_t size, bool generated);

enum class RefusalLimit { Files, Bytes };
Refusal exclusion_advice_render(const ExclusionAdvice& advice, std::string_view first_line, RefusalLimit limit);
// The first lines of the two refusals.
std::string refusal_files_line(uint64_t observed_files);
std::string refusal_bytes_line(uint64_t budget_mib, uint64_t observed_bytes, uint64_t observed_files);
// The literal pattern of a prefix: "/" and the prefix with * ? [ ] and backslash escaped.
std::string advice_pattern(std::string_view prefix);

} // namespace quarnel::tools
