// agent/journal/tree_kind.h: the class of a journal line as the tree index stores it, and the
// byte each class is written as; plain values, any thread.
#pragma once

#include <cstdint>

namespace quarnel::agent {

// Codes 1 to 28 name this version's kinds (messages split three ways); Other and CriticalOther
// are lines of a kind this version does not know, CriticalOther when the line says it matters.
enum class TreeKind : uint8_t {
    Invalid = 0, // never produced: an index entry with this code is damaged
    Meta = 1,
    UserMessage = 2,
    ToolResults = 3,
    AssistantMessage = 4,
    Summary = 5,
    Model = 6,
    Todo = 7,
    Goal = 8,
    Schedule = 9,
    Commit = 10,
    Head = 11,
    Signed = 12,
    Ultra = 13,
    Rules = 14,
    Would = 15,
    Stash = 16,
    Offer = 17,
    Pick = 18,
    Tail = 19,
    Outline = 20,
    ChildRead = 21,
    Failed = 22,
    Lean = 23,
    Sealed = 24,
    Pair = 25,
    Persona = 26,
    PersonaCarry = 27,
    AgyCli = 28,
    Other = 29,
    CriticalOther = 30,
    Compact = 31,
};

// The byte an entry stores: 1-28 as themselves, Other 255, CriticalOther 254, Compact 128. The
// three are kept apart from the plain codes so that an older index's 29-31 still read as Other.
uint8_t tree_kind_byte(TreeKind kind);
// These four are asked of every entry of an index, read whole at a session's start (an entry per
// record): they stand here to be made part of their callers' loops.

// 0 is Invalid; 1-28 as themselves; 29-127 and 255 Other; 128 Compact; 129-254 CriticalOther.
inline TreeKind tree_kind_from_byte(uint8_t byte)
{
    if (byte <= 28)
        return static_cast<TreeKind>(byte);
    if (byte == 128)
        return TreeKind::Compact;
    if (byte >= 129 && byte <= 254)
        return TreeKind::CriticalOther;
    return TreeKind::Other;
}

// Meta, Summary and Compact: where a branch's history begins.
inline bool tree_kind_begins_history(TreeKind kind)
{
    return kind == TreeKind::Meta || kind == TreeKind::Summary || kind == TreeKind::Compact;
}
// Other and CriticalOther: a line this version could not class.
inline bool tree_kind_is_other(TreeKind kind) { return kind == TreeKind::Other || kind == TreeKind::CriticalOther; }
// A message of any of the three classes.
inline bool tree_kind_is_message(TreeKind kind)
{
    return kind == TreeKind::UserMessage || kind == TreeKind::ToolResults || kind == TreeKind::AssistantMessage;
}

} // namespace quarnel::agent
