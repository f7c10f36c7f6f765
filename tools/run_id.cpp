/*
 * Builds this process's own identifier and reads the run value its parent passed down in the
 * environment. Both are function-local statics, so each is computed on the first call and the
 * references returned stay valid. run_scoped_name prefixes names with the inherited value, while
 * run_ancestor_ids takes such a value as an argument and splits it into ids.
 */
#include "tools/run_id.h"

#include "platform/env.h"
#include "platform/file.h"
#include "text/char_class.h"

#include <algorithm>

namespace quarnel::tools {

namespace {

bool all_digits(std::string_view text)
{
    // all_of is true for empty text, so without the first test "-0" would pass as a run id.
    return !text.empty() && std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

// "digits-digits" and nothing else.
bool is_run_id(std::string_view text)
{
    const size_t hyphen = text.find('-');
    return hyphen != std::string_view::npos && all_digits(text.substr(0, hyphen)) &&
           all_digits(text.substr(hyphen + 1));
}

} // namespace

const std::string& run_id_init()
{
    static const std::string id = std::to_string(platform::process_id()) + "-0";
    return id;
}

const std::optional<std::string>& run_id_inherited()
{
    static const std::optional<std::string> inherited = []() -> std::optional<std::string> {
        auto value = platform::env_var("QUARNEL_RUN");
        if (!value || value->empty())
            return std::nullopt;
        return value;
    }();
    return inherited;
}

std::string run_scoped_name(std::string_view name)
{
    if (const auto& run = run_id_inherited())
        return *run + ":" + std::string(name);
    return std::string(name);
}

std::vector<std::string> run_ancestor_ids(const std::optional<std::string>& inherited)
{
    std::vector<std::string> ids;
    if (!inherited)
        return ids;
    // For "7-0.a:9-0:7-0" the walk meets 7-0, 9-0 and 7-0 again, and returns 7-0, 9-0.
    std::string_view rest = *inherited;
    // Walk the segments from the last (the nearest ancestor) to the first.
    while (true) {
        const size_t colon = rest.rfind(':');
        const std::string_view segment = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
        const std::string_view head = segment.substr(0, segment.find('.'));
        if (is_run_id(head) && std::find(ids.begin(), ids.end(), head) == ids.end())
            ids.emplace_back(head);
        if (colon == std::string_view::npos)
            break;
        rest = rest.substr(0, colon);
    }
    return ids;
}

} // namespace quarnel::tools
