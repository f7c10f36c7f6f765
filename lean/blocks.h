// lean/blocks.h: the fenced ```lean blocks of a model's answer or a journal text, so each can
// be checked. Pure, any thread.
#pragma once

#include "agent/run/turn_services.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::lean {

// The agent's record of a block: `code` holds each body line followed by "\n" without the
// fence lines, `line` the first body line's number from 1.
using LeanBlock = agent::LeanBlock;

// Blocks opened by three or more backticks and the word lean or lean4 (any ASCII case), closed
// by at least as many backticks and nothing else; an unclosed block is dropped.
std::vector<LeanBlock> lean_blocks_extract(std::string_view text);

} // namespace quarnel::lean
