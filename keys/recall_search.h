// keys/recall_search.h: finding one text in another regardless of English and Russian letter
// case (ё matches е); pure, any thread, no allocation.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarnel::keys {

// The case fold of one character used by the search: A–Z and the Cyrillic capitals to small
// letters, Ё and ё to е, İ to i, anything else to its single-character lower case.
char32_t recall_fold(char32_t c);

// Byte range [start, end) in the haystack of the needle's first occurrence; end − start can
// differ from the needle's length (İ matches i).
struct RecallMatch {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const RecallMatch&) const = default;
};

// None for an empty needle.
std::optional<RecallMatch> recall_search(std::string_view haystack, std::string_view needle);

} // namespace quarnel::keys
