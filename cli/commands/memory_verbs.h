// cli/commands/memory_verbs.h: the verbs of `quarnel memory` over the opened stores: the fact
// verbs (list, get, add, edit, rm, promote, export), the recall check, audit and stats, the cold
// archive (archive, restore) and the two prompts (dream, harvest). Main thread.
#pragma once

#include "agent/memory/fact_write.h"
#include "cli/commands/memory_command.h"

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::cli {

// A text to print with a line feed, nothing more to print, or the error text.
using MemoryVerbOutcome = std::expected<std::optional<std::string>, std::string>;

struct MemoryVerbRun {
    agent::SessionMemory& memory;
    const MemoryArgs& args;
    std::FILE* out;
    std::FILE* err;
};

// Runs the verb of `run.args`.
MemoryVerbOutcome memory_command(const MemoryVerbRun& run);

// The verbs, by their Parts of the command.
MemoryVerbOutcome memory_verb_list(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_get(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_add(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_edit(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_rm(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_promote(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_export(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_recall(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_audit(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_stats(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_archive(const MemoryVerbRun& run);
MemoryVerbOutcome memory_verb_restore(const MemoryVerbRun& run);

// Writes the bytes to the stream as they are, or made visible (text::push_sanitized_lines) when
// the stream is standard output on a terminal; the failure's text when it fails.
std::optional<std::string> memory_print(std::FILE* out, std::string_view text);

// The two-line listing entry of a fact: "{key}  [{scope}{ · pinned}{ · class} · rev N · {age} ·
// source S{, changed since}]" and the text indented by four spaces.
std::string memory_fact_listing(const agent::MemoryFact& fact, const std::filesystem::path& root, uint64_t now);

} // namespace quarnel::cli
