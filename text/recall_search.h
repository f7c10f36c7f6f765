// text/recall_search.h: finding one text in another regardless of English and Russian letter
// case (ё matches е), and in a list of folded candidates at once; pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {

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

// Appends the text with each character folded as the search folds it (invalid bytes as U+FFFD),
// so that folding both sides once turns the search into a plain byte search.
void recall_fold_into(std::string& out, std::string_view text);

// The folded texts of many candidates one after another, each closed by a byte that folded
// UTF-8 never holds, so one byte search over the whole list finds every match; `ends` gets the
// offset of each candidate's closing byte.
void recall_folded_build(std::string& text, std::vector<size_t>& ends, std::span<const std::string> candidates);
// The same over texts[order[0]], texts[order[1]], … (a list of indexes into the texts).
void recall_folded_build(std::string& text, std::vector<size_t>& ends, std::span<const std::string> texts,
                         std::span<const size_t> order);

// Appends, in their order, the indexes of the candidates in which the needle occurs, exactly
// those for which recall_search finds it; every candidate for an empty needle.
void recall_folded_find(std::string_view text, std::span<const size_t> ends, std::string_view needle,
                        std::vector<size_t>& out);

} // namespace quarnel::text
