// tools/index/symbol_service.h: the `symbol` tool's look-up answered by the index query over the
// current view. Uses of a name are not served from here yet.
#pragma once

namespace quarnel::tools {

// Installs the index's look-up for the symbol tool (`symbol_index_install`).
void code_index_symbols_install();

} // namespace quarnel::tools
