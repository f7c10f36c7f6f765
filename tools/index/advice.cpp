/*
 * Gathers the sizes of files by path prefix and turns them into a refusal message with suggested
 * .gitignore patterns. exclusion_advice_add_file takes each file, raises the totals and credits
 * its top-level prefix and, where there is one, its outermost generated directory through
 * exclusion_advice_add_prefix. exclusion_advice_render then sorts those prefixes, picks a few that
 * do not overlap and writes them as text and as Exclusion records. Its first line can come from
 * refusal_files_line or refusal_bytes_line, which end in the line feed that the message needs. All
 * state lives in the caller's ExclusionAdvice.
 */
#include "tools/index/advice.h"

#include "text/packed_texts.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

constexpr auto ADVICE_GENERATED = text::pack_texts([] {
    return std::array<std::string_view, 14>{"venv",        "dist",        ".venv",        "build",        ".next",
                                            ".nuxt",       "target",      ".cache",       ".gradle",      "coverage",
                                            ".mypy_cache", "__pycache__", "node_modules", ".pytest_cache"};
});
constexpr uint64_t ADVICE_MIB = 1048576;

// Refuses prefixes that do not suit a one-line literal pattern: a line feed in a name would split
// it in two, and git drops unescaped spaces at a line's end. .gitignore itself is refused so that
// it is not suggested for exclusion.
bool advice_unsafe_prefix(std::string_view prefix)
{
    if (prefix == ".gitignore")
        return true;
    for (size_t pos = 0; pos < prefix.size();) {
        const text::Utf8Step step = text::utf8_decode_at(prefix, pos);
        const char32_t c = step.code_point;
        // Tests decoded code points, not bytes, because the bytes 0x80 to 0x9f also occur inside
        // ordinary multi-byte characters.
        if (c <= 0x1f || (c >= 0x7f && c <= 0x9f))
            return true;
        pos += step.length;
    }
    size_t start = 0;
    while (start < prefix.size()) {
        const size_t slash = std::min(prefix.find('/', start), prefix.size());
        // Looks at each component, so "logs /a/" is refused for the space after "logs" although
        // the prefix itself ends in a slash.
        const std::string_view component = prefix.substr(start, slash - start);
        if (!component.empty()) {
            const char last = component.back();
            if (last == ' ' || last == '\t' || last == '\n' || last == '\r' || last == '\f' || last == '\v')
                return true;
        }
        start = slash + 1;
    }
    return false;
}

// Rounds up, so one byte shows as 1 MiB and 1048577 bytes as 2; only zero shows as 0.
uint64_t advice_ceil_mib(uint64_t bytes) { return (bytes + ADVICE_MIB - 1) / ADVICE_MIB; }

} // namespace

// Matches the whole component and its letter case: "build" counts, "Build" and "build2" do not.
bool advice_generated_name(std::string_view component)
{
    return std::find(ADVICE_GENERATED.begin(), ADVICE_GENERATED.end(), component) != ADVICE_GENERATED.end();
}

// `generated` is kept from the first call for a prefix; later calls only add to its counts.
void exclusion_advice_add_prefix(ExclusionAdvice& advice, std::string_view prefix, uint64_t size, bool generated)
{
    if (advice_unsafe_prefix(prefix))
        return;
    const auto found = advice.prefixes.find(std::string(prefix));
    if (found != advice.prefixes.end()) {
        found->second.bytes += size;
        found->second.files += 1;
        return;
    }
    // Bounds the memory for trees with very many top-level names. Known prefixes keep counting
    // once the map is full, and the totals still take in every file.
    if (advice.prefixes.size() >= ADVICE_PREFIXES_MAX)
        return;
    advice.prefixes.emplace(std::string(prefix), AdvicePrefix{size, 1, generated});
}

// For "web/node_modules/x/y.js" both "web/" and "web/node_modules/" get the size, so the prefixes
// overlap and their sums can exceed the totals. A file at the root is its own prefix, without a
// slash.
void exclusion_advice_add_file(ExclusionAdvice& advice, std::string_view path, uint64_t size)
{
    advice.total_bytes += size;
    advice.total_files += 1;
    const size_t first_slash = path.find('/');
    const std::string_view top = first_slash == std::string_view::npos ? path : path.substr(0, first_slash + 1);
    std::string_view bare = top;
    while (bare.ends_with('/'))
        bare.remove_suffix(1);
    exclusion_advice_add_prefix(advice, top, size, advice_generated_name(bare));
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            break;
        if (advice_generated_name(path.substr(start, slash - start))) {
            const std::string_view prefix = path.substr(0, slash + 1);
            // For "build/a.o" the generated directory is the top prefix already credited above;
            // adding it again would count the file twice.
            if (prefix != top)
                exclusion_advice_add_prefix(advice, prefix, size, true);
            // Stops at the outermost generated directory, since a pattern for it covers those
            // nested below.
            break;
        }
        start = slash + 1;
    }
}

// The leading slash anchors the pattern to the .gitignore's own folder and takes away the special
// meaning of a first "#" or "!". "a[1]/" becomes "/a\[1\]/".
std::string advice_pattern(std::string_view prefix)
{
    std::string out = "/";
    for (char c : prefix) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

Refusal exclusion_advice_render(const ExclusionAdvice& advice, std::string_view first_line, RefusalLimit limit)
{
    Refusal refusal;
    refusal.message = std::string(first_line);
    refusal.message += "Review possible exclusions in the index root's .gitignore.\nReview before applying: these paths may contain source.\n";
    std::vector<const std::pair<const std::string, AdvicePrefix>*> order;
    for (const auto& entry : advice.prefixes)
        order.push_back(&entry);
    // Generated directories come first whatever their size, then the larger count of whichever
    // limit was met, then the name, so equal counts give a stable order.
    std::stable_sort(order.begin(), order.end(), [&](const auto* a, const auto* b) {
        if (a->second.generated != b->second.generated)
            return a->second.generated;
        const uint64_t va = limit == RefusalLimit::Files ? a->second.files : a->second.bytes;
        const uint64_t vb = limit == RefusalLimit::Files ? b->second.files : b->second.bytes;
        if (va != vb)
            return va > vb;
        return a->first < b->first;
    });
    std::vector<std::string_view> picked;
    for (const auto* entry : order) {
        if (picked.size() >= ADVICE_PICKS_MAX)
            break;
        const std::string_view prefix = entry->first;
        // Skips a prefix that holds a picked one or lies inside it: once "web/node_modules/" is
        // picked, "web/" is passed over. The slash tests keep a file "lib" from clashing with
        // "library/".
        const bool clash = std::any_of(picked.begin(), picked.end(), [&](std::string_view p) {
            return p == prefix || (p.ends_with('/') && prefix.starts_with(p)) ||
                   (prefix.ends_with('/') && p.starts_with(prefix));
        });
        if (clash)
            continue;
        picked.push_back(prefix);
        const AdvicePrefix& counts = entry->second;
        refusal.message += "# " + std::to_string(advice_ceil_mib(counts.bytes)) + " MiB, " + std::to_string(counts.files) +
                           " files" + (counts.generated ? "; possible build/cache directory" : "; review carefully") + "\n";
        const std::string pattern = advice_pattern(prefix);
        refusal.message += pattern + "\n";
        // Keeps the exact byte count, while the message shows it rounded up to MiB.
        refusal.exclusions.push_back({pattern, counts.bytes, counts.files, counts.generated});
    }
    if (picked.empty())
        refusal.message += "No safe literal exclusion to suggest; check the working directory.\n";
    refusal.message += "After reviewing exclusions: /index build. /index off keeps ordinary search available.";
    return refusal;
}

std::string refusal_files_line(uint64_t observed_files)
{
    return "the tree exceeds " + std::to_string(INDEX_MAX_FILES) + " files (index_max_files); observed " +
           std::to_string(observed_files) + " files (partial scan); file types not checked\n";
}

// Rounding up keeps the observed size from looking equal to the budget: 104857601 bytes against
// 100 MiB reads as 101 MiB.
std::string refusal_bytes_line(uint64_t budget_mib, uint64_t observed_bytes, uint64_t observed_files)
{
    return "the tree exceeds " + std::to_string(budget_mib) + " MiB (index_max_mib); observed " +
           std::to_string(advice_ceil_mib(observed_bytes)) + " MiB in " + std::to_string(observed_files) +
           " files (partial scan); file types not checked\n";
}

} // namespace quarnel::tools
