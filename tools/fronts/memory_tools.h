// tools/fronts/memory_tools.h: the memory tools (`memory_search`, `memory_write`): argument
// reading, the write modes and the texts the tools add. The store (facts, scoring, rendering,
// files) is the memory subsystem's, reached through `MemoryService`; until it is built its
// operations answer "not available yet". Any tool thread.
#pragma once

#include "agent/memory/fact.h"
#include "agent/memory/recall/recall.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

enum class MemoryWriteMode : uint8_t { Refused, Open, ProjectOnly, ProjectOnlyJournalled };

using agent::parse_fact_kind;

struct MemoryWriteRequest {
    std::string key; // normalised by the store
    std::optional<std::string> text;
    std::optional<std::string> source;
    MemoryScope scope = MemoryScope::Project;
    std::optional<bool> pinned;
    bool deleted = false;
    bool verify = false;
    uint8_t fact_kind = 3;
};

struct MemoryWriteAnswer {
    std::string text;
    std::optional<MemoryChange> change; // the key is live after the write
};

// A remembered fact: the memory's own record, with its anchors (relative paths are the project
// root's) and word sets.
using agent::MemoryFact;

// The recall scorer's document length of a fact: the distinct words of its text.
uint64_t memory_fact_length(const MemoryFact& fact);

// A fact the conversation holds: shown by a hint or recalled.
struct FactMark {
    std::string key;
    MemoryScope scope = MemoryScope::Project;
    uint32_t revision = 0;
    bool operator==(const FactMark&) const = default;
};

struct MemoryRecallSettings {
    bool recall = false;
    uint64_t budget = 0; // bytes; 0: none
};

class MemoryService {
public:
    virtual ~MemoryService() = default;
    MemoryWriteMode mode = MemoryWriteMode::Open;
    // The project root that relative anchors and the anchor check take.
    std::filesystem::path project_root;
    // The store's write, after the tool's own checks of mode, key and scope.
    virtual Result<MemoryWriteAnswer> write(const MemoryWriteRequest& request);

    // What the memory hints read. `with_facts` locks the store, brings both scopes' facts in, calls
    // `read` with them (project first) and unlocks; it answers whether it loaded facts (the caller
    // then calls `notify`). The operations after it may be called inside `read`.
    virtual Result<MemoryRecallSettings> recall_settings();
    virtual Result<bool> with_facts(const std::function<void(std::span<const MemoryFact> facts)>& read);
    virtual void notify();
    virtual std::string prompt_strip_wrappers(std::string_view text);
    virtual std::vector<std::string> recall_tokenize(std::string_view text);
    // Per word, the number of facts that hold it.
    virtual std::vector<uint64_t> recall_term_fact_counts(std::span<const std::string> words);
    // The three text-relevance parts of a fact for the weighted words.
    virtual std::array<uint32_t, 3> recall_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                                                      std::span<const uint32_t> weights, uint64_t average_length);
    // Whether `marks` holds the fact at its revision or later, or at an older revision whose text
    // is alike (noting the current revision in `notes`).
    virtual bool fact_already_shown(const MemoryFact& fact, std::span<const FactMark> marks,
                                    std::vector<FactMark>& notes);
    // 0: the anchored sources are as they were; 1: one changed (stale); 2: one is gone.
    virtual uint8_t anchors_state(const MemoryFact& fact, const std::filesystem::path& root);
    virtual std::string fact_render_line(const MemoryFact& fact, bool source_changed, int64_t now);
    // The distinct words of a text, sorted (at least three letters or digits, lower-cased).
    virtual std::vector<std::string> word_set(std::string_view text);
    // The live facts under a key prefix, sorted, at most 30; "no fact matches prefix `{}`; the
    // memory holds {}" when none.
    virtual std::string list_prefix(std::span<const MemoryFact> facts, std::string_view prefix);
    // The live facts that match the weighted words: (score, index into `facts`), in any order.
    virtual std::vector<std::pair<uint32_t, size_t>> recall_scored_facts(std::span<const std::string> words,
                                                                         std::span<const uint32_t> weights,
                                                                         uint64_t average_length,
                                                                         std::span<const MemoryFact> facts);
    // The archived facts matching the key or query: in archive mode (`fallback` false) or as the
    // fall-back of a search that found nothing live; none when nothing matches. Called without
    // the store's lock.
    virtual Result<std::optional<std::string>> archive_search(std::string_view query,
                                                              std::optional<std::string_view> key, bool fallback);
    // The memory block for a message of the person (the conversation's lists as the recall reads
    // and writes them); none when nothing fits or the store has no recall.
    virtual std::optional<std::string> recall_for_message(std::string_view message, const agent::RecallLists& lists,
                                                          uint64_t now);
    // The store's listener, told after every change (empty: none); the terminal UI sets it.
    virtual void change_callback_set(std::function<void()> callback);
};

// A scored fact, and the order of ranked facts: score higher first, then project before global,
// then the later write first. The memory search, the hints of one call and the facts of a whole
// batch use it.
struct RankedFact {
    const MemoryFact* fact = nullptr;
    uint32_t score = 0;
    bool stale = false;
};
bool batch_fact_order(const RankedFact& a, const RankedFact& b);

// The recall weight of a word held by `count` of `live` facts: 100 with fewer than 8 facts, else
// ln((L - m + 0.5) / (m + 0.5) + 1) x 52 rounded, within 30..145.
uint32_t recall_word_weight(uint64_t live, uint64_t count);
// The average length measure of the live facts, at least 15; 30 without live facts.
uint64_t recall_average_length(std::span<const MemoryFact> facts);

ToolOutcome memory_search_tool(MemoryService& service, const json::ToolArgs& args, uint64_t budget);
ToolOutcome memory_write_tool(MemoryService& service, const json::ToolArgs& args);

// A new fact's near twins: live facts of another key whose word sets (each of at least 5 words)
// share at least 45 percent of their union with the text's; the closest two, by similarity then
// key. Empty when the key is live in the scope or the text has fewer than 5 words.
std::vector<std::pair<std::string, uint32_t>> memory_similar_facts(MemoryService& service,
                                                                   std::span<const MemoryFact> facts,
                                                                   const MemoryWriteRequest& request,
                                                                   std::string_view key);

} // namespace quarnel::tools
