/*
 * Splits paths into components and works on those, so a prefix ends at a component border: `/a/b`
 * is no prefix of `/a/bc`. Both prefix functions share strip_prefix_with and differ in the
 * comparison they pass. They do not clean their input, so callers that need `.` and `..` settled
 * run path_clean_lexically first.
 */
#include "agent/permissions/paths.h"

#include "text/unicode_lower.h"
#include "text/utf8.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The components of a path, without the empty name a trailing separator leaves.
std::vector<fs::path> components_of(const fs::path& path)
{
    std::vector<fs::path> out;
    for (const fs::path& part : path)
        if (!part.empty())
            out.push_back(part);
    return out;
}

bool is_normal(const fs::path& component)
{
    // The root is not normal, so a `..` right after it removes nothing.
    return component != "." && component != ".." && !component.has_root_directory() && !component.has_root_name();
}

template <class Equal>
std::optional<fs::path> strip_prefix_with(const fs::path& path, const fs::path& base, Equal equal)
{
    const std::vector<fs::path> parts = components_of(path);
    const std::vector<fs::path> base_parts = components_of(base);
    if (base_parts.size() > parts.size())
        return std::nullopt;
    for (size_t i = 0; i < base_parts.size(); ++i)
        if (!equal(parts[i], base_parts[i]))
            return std::nullopt;
    // Stays empty when path and base are equal, which callers must tell apart from no value.
    fs::path rest;
    for (size_t i = base_parts.size(); i < parts.size(); ++i)
        rest /= parts[i];
    return rest;
}

} // namespace

std::string path_lossy_text(const fs::path& path)
{
    std::string out;
    text::utf8_append_lossy(out, path.native());
    return out;
}

fs::path path_clean_lexically(const fs::path& path)
{
    std::vector<fs::path> kept;
    for (const fs::path& part : components_of(path)) {
        if (part == ".")
            continue;
        // `a/../../b` drops `a` at the first `..`, keeps the second because nothing is left to
        // remove, and gives `../b`.
        if (part == ".." && !kept.empty() && is_normal(kept.back())) {
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    fs::path out;
    for (const fs::path& part : kept)
        out /= part;
    return out;
}

std::optional<fs::path> path_strip_prefix_nocase(const fs::path& path, const fs::path& base)
{
    return strip_prefix_with(path, base, [](const fs::path& a, const fs::path& b) {
        // The exact comparison comes first and spares equal components the conversion to
        // lower-cased text.
        return a == b || text::unicode_lowercase(path_lossy_text(a)) == text::unicode_lowercase(path_lossy_text(b));
    });
}

std::optional<fs::path> path_strip_prefix(const fs::path& path, const fs::path& base)
{
    return strip_prefix_with(path, base, [](const fs::path& a, const fs::path& b) { return a == b; });
}

std::vector<std::string> path_component_texts(const fs::path& path)
{
    std::vector<std::string> out;
    for (const fs::path& part : components_of(path))
        out.push_back(path_lossy_text(part));
    return out;
}

} // namespace quarnel::agent
