// agent/memory/recall/recall.h: the memory recalled for one message of the person: notes on facts
// the person changed by hand since the model was told them, the pinned facts not yet told, the
// facts that match the message best within the recall count and byte budget, and a short list of
// related facts named by key; the whole as one `<memory from="quarnel">` block. Runs on the
// caller's thread; takes the pending change list's mutex, then the stores' mutex, and notifies
// the change callback after releasing it.
#pragma once

#include "agent/memory/fact_write.h"
#include "agent/memory/recall/fact_score.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// A fact as the model was shown it.
struct ShownFact {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0;
    bool operator==(const ShownFact&) const = default;
};

// The conversation's lists that one recall reads and writes.
struct RecallLists {
    std::vector<ShownFact>* told = nullptr;  // read and written: facts shown in full
    std::span<const ShownFact> recent;       // related pointers of the last 5 turns
    std::span<const ShownFact> seen;         // facts shown before the history was replaced
    std::vector<ShownFact>* new_pointers = nullptr; // appended to: related pointers of this call
};

// Raises the entry of (scope, key) to `revision` at least, or appends it.
void memory_shown_note(std::vector<ShownFact>& list, MemoryScope scope, std::string_view key, uint32_t revision);

// Whether `list` covers the fact's current text: at its revision or later, or at an older
// revision whose remembered text is similar (then the fact's entry goes into `raised`).
bool memory_fact_already_told(const MemoryStores& stores, const MemoryFact& fact, std::span<const ShownFact> list,
                              std::vector<ShownFact>* raised);

// Takes the pending changes, then recalls for the message; none when there is nothing to say.
std::optional<std::string> memory_recall_for_message(SessionMemory& memory, std::string_view message,
                                                     std::span<const std::string> context_paths,
                                                     const RecallLists& lists, uint64_t now);

// What the selection decided of one fact, for the explanation of a recall.
enum class RecallVerdict : uint8_t {
    Recalled = 0,
    Related = 1,
    Snapshot = 2,
    NoRoom = 3,
    CountReached = 4,
    BelowCutoff = 5,
    SourceGone = 6,
};
struct RecallTrace {
    MemoryFact fact;
    RecallScore score;
    MemorySourceState verdict_source = MemorySourceState::Unchanged;
    RecallVerdict verdict = RecallVerdict::BelowCutoff;
    size_t line_length = 0;
};

struct RecallSelection {
    std::string text;
    uint32_t threshold = 20;
    std::vector<RecallTrace> traces; // filled when asked for, one per live fact that scored or is pinned
};

// How the selection finds the facts that hold a query word: through the stores' word indexes,
// or by matching every fact's word sets (the same answer, far slower over many facts; kept for
// the comparison in tests).
enum class RecallLookup : uint8_t { Index = 0, Scan = 1 };

// The selection step over the stores' facts (the caller holds the stores' mutex and brought
// both scopes up to date). `traces` asks for the per-fact trace.
RecallSelection memory_recall_select(SessionMemory& memory, std::span<const std::string> words,
                                     std::span<const std::string> context_paths, const RecallLists& lists,
                                     uint64_t now, bool traces, RecallLookup lookup = RecallLookup::Index);

// The first line of a fact's text, shortened for the related section.
std::string memory_related_summary(std::string_view text);
// "pitfall" or the scope word, with " · " and a short file name of the source when one fits.
std::string memory_related_label(const MemoryFact& fact, bool pitfall);

// The message cleaned, cut to 8192 bytes at a character boundary, as recall words.
std::vector<std::string> memory_recall_words(std::string_view message);

} // namespace quarnel::agent
