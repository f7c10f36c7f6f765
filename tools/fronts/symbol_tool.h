// tools/fronts/symbol_tool.h: the `symbol` tool: where a name is defined, who uses it and what a
// change would touch, from the project's code index. The lookups are the code index's
// (`SymbolIndex`, installed by it; "not available yet" until then); this front reads the
// arguments, orders the answer and works out the impact lists. Any tool thread.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::tools {

struct SymbolDefinition {
    std::string path;
    uint64_t line = 0;
    std::string signature;
};

struct SymbolUse {
    std::string path;
    uint64_t line = 0;
    std::string text;
};

struct SymbolLookup {
    std::vector<SymbolDefinition> definitions;
    uint8_t mode = 0; // 0 exact, 1 prefix, 2 substring, 3 files by words
    uint64_t further = 0;
    std::vector<SymbolUse> uses;
};

class SymbolIndex {
public:
    virtual ~SymbolIndex() = default;
    // The lookup, or the text to hand back (index off, none yet, being built, unreadable) as the
    // error's message; an index found damaged is dropped, to be read again or rebuilt.
    virtual Result<SymbolLookup> query(const std::shared_ptr<CodeIndexService>& service, std::string_view name,
                                       bool want_uses, uint64_t limit);
    // The paths of the index's hits for a search text such as "*name*", at most `limit`.
    virtual Result<std::vector<std::string>> search_paths(CodeIndexService& service, std::string_view query,
                                                          uint64_t limit);
    // The uses, in other files, of what the file at `relative_path` (from the index root, `/`
    // separators) defines; at most `limit`.
    virtual Result<std::vector<SymbolUse>> file_references(CodeIndexService& service, std::string_view relative_path,
                                                           uint64_t limit);
};
void symbol_index_install(std::shared_ptr<SymbolIndex> index);
// The installed index (the stand-in that answers "the code index: not available yet" until then).
std::shared_ptr<SymbolIndex> symbol_index();

struct SymbolImpact {
    std::vector<std::pair<std::string, uint64_t>> callers; // at most 8
    std::vector<std::string> tests;                         // at most 8
};
SymbolImpact symbol_impact(CodeIndexService& service, std::string_view name, const SymbolLookup& lookup);
std::string symbol_impact_render(const SymbolImpact& impact);

ToolOutcome symbol_tool_run(ToolContext& context, const json::ToolArgs& args);

} // namespace quarnel::tools
