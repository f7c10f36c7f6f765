// state/lang/phrases.h: phrase pair tables, the compiled English-to-Russian replacements for
// families of messages with variable parts; immutable, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/maybe_owned.h"

namespace quarnel::state {

// 2n + 1 offsets into one UTF-8 blob: pair i is English blob[off[2i] .. off[2i+1]] and
// Russian blob[off[2i+1] .. off[2i+2]]. Tables are generated from state/lang/phrases/*.tsv
// (rows "English<TAB>Russian" in the order they are applied); the file name gives the
// table's name: claude-update.tsv gives CLAUDE_UPDATE_PHRASES. A module that owns a
// phrase file declares its table with `extern const PhrasePairTable NAME_PHRASES;`.
struct PhrasePairTable {
    const uint32_t* offsets;
    const char* blob;
    size_t count;
};

// The messages about updating the claude program.
extern const PhrasePairTable CLAUDE_UPDATE_PHRASES;

struct PhrasePair {
    std::string_view english;
    std::string_view russian;
};

// Pair i of the table; i must be below its count (the generator checked the offsets).
PhrasePair lang_pair_table_entry(const PhrasePairTable& table, size_t i);

// Replaces every occurrence of each English phrase by its Russian twin, pairs applied one
// after the other in table order. Borrows the text when no pair applies.
text::MaybeOwnedText replace_phrases(const PhrasePairTable& table, std::string_view text);

// With the flag false, or when no phrase occurs, the text itself; else the text after
// replace_phrases over CLAUDE_UPDATE_PHRASES. Callers pass lang_translates_now().
text::MaybeOwnedText translate_claude_update_message(bool translate, std::string_view text);
// The same with the flag of the calling thread (lang_translates_now()).
text::MaybeOwnedText translate_claude_update_message_ui(std::string_view text);

} // namespace quarnel::state
