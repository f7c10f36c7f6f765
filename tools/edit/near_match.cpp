#include "tools/edit/near_match.h"

namespace quarnel::tools {

NearMatch near_match(std::string_view, std::string_view, std::string_view) { return NearNone{}; }

std::optional<NearReport> near_report(std::string_view, std::string_view) { return std::nullopt; }

std::string splice_at_offsets(std::string_view text, std::span<const uint64_t> offsets, uint64_t removed,
                              std::string_view insert)
{
    std::string out;
    out.reserve(text.size() + offsets.size() * insert.size());
    uint64_t at = 0;
    for (uint64_t offset : offsets) {
        out.append(text.substr(at, offset - at));
        out.append(insert);
        at = offset + removed;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace quarnel::tools
