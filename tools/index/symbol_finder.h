// tools/index/symbol_finder.h: the finder behind `read` with a `symbol`: the definitions of a name
// found by the code index's look-up or by a walk of the file or directory, each with the line it
// ends on, and the renderer of their numbered bodies. Any tool thread.
#pragma once

namespace quarnel::tools {

// Installs the finder and renderer for the read tool (`symbol_finder_install`).
void code_index_symbol_finder_install();

} // namespace quarnel::tools
