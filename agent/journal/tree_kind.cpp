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
        return static_cast<uint8_t>(kind);
    }
}

TreeKind tree_kind_from_byte(uint8_t byte)
{
    if (byte <= 28)
        return static_cast<TreeKind>(byte);
    if (byte == 128)
        return TreeKind::Compact;
    if (byte >= 129 && byte <= 254)
        return TreeKind::CriticalOther;
    return TreeKind::Other;
}

bool tree_kind_begins_history(TreeKind kind)
{
    return kind == TreeKind::Meta || kind == TreeKind::Summary || kind == TreeKind::Compact;
}

bool tree_kind_is_other(TreeKind kind) { return kind == TreeKind::Other || kind == TreeKind::CriticalOther; }

bool tree_kind_is_message(TreeKind kind)
{
    return kind == TreeKind::UserMessage || kind == TreeKind::ToolResults || kind == TreeKind::AssistantMessage;
}

} // namespace quarnel::agent
