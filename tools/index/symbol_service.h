// tools/index/symbol_service.h: the `symbol` tool's look-up answered by the index query over the
// current view, with the lines that use the name (exact identifier hits) when asked, and the
// index's paths that pass a glob, and the uses in other source files of what a file defines.
#pragma once

namespace quarnel::tools {

// Installs the index's look-up for the symbol tool (`symbol_index_install`).
void code_index_symbols_install();

} // namespace quarnel::tools
