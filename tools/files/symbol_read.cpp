#include "tools/files/symbol_read.h"

#include "platform/installed.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"

namespace quarnel::tools {

namespace {

platform::Installed<SymbolFinder> SYMBOL_FINDER;

} // namespace

void symbol_finder_install(SymbolFinder finder) { SYMBOL_FINDER.set(std::move(finder)); }

ToolOutcome symbol_read_run(ToolContext&, const json::ToolArgs&)
{
    return tool_error("the symbol finder: not available yet");
}

ReadRecord read_record_of_defs(const std::filesystem::path& path, const std::vector<SymbolDef>& defs, uint64_t raw_hash)
{
    ReadRecord record{path.string(), {}, raw_hash};
    for (const auto& def : defs)
        record.ranges.emplace_back(def.first_line, def.last_line);
    std::sort(record.ranges.begin(), record.ranges.end());
    return record;
}

} // namespace quarnel::tools
