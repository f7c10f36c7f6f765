/*
 * Maps each line class to the byte that tree_kind_from_byte turns back into it.
 */
#include "agent/journal/tree_kind.h"

namespace quarnel::agent {

uint8_t tree_kind_byte(TreeKind kind)
{
    switch (kind) {
    case TreeKind::Other:
        return 255;
    case TreeKind::CriticalOther:
        return 254;
    case TreeKind::Compact:
        return 128;
    default:
        // Holds only for codes up to 28: a new 32 would read back as Other.
        return static_cast<uint8_t>(kind);
    }
}

} // namespace quarnel::agent
