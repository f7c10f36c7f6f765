// agent/conversation_history.cpp: the history's copies and the edits that copy, move or destroy
// messages, compiled once for every file that includes the header.
#include "agent/conversation_history.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace quarnel::agent {

// The marks and lowest-touched indexes start at zero, so a new history answers 0 (everything may
// have changed) until a reader calls `mark()`.
ConversationHistory::ConversationHistory(std::initializer_list<ai::ChatMessage> messages) : m_messages(messages) {}

// Only the messages are copied. The copy's mark ids stay 0, so `changed_from()` answers 0 for a
// mark taken on `other`, whose own record is unaffected.
ConversationHistory::ConversationHistory(const ConversationHistory& other) : m_messages(other.m_messages) {}

ConversationHistory::~ConversationHistory() = default;

ConversationHistory& ConversationHistory::operator=(const ConversationHistory& other)
{
    if (this != &other)
        m_messages = other.m_messages;
    // Runs on self-assignment too: the messages stay, but marks taken here then answer 0, which
    // costs a reader a full reread and never hides a change.
    touch(0);
    return *this;
}

ConversationHistory& ConversationHistory::operator=(ConversationHistory&& other) noexcept
{
    if (this != &other) {
        m_messages = std::move(other.m_messages);
        // The source has lost its messages, so its outstanding marks must stop vouching for them.
        other.touch(0);
    }
    touch(0);
    return *this;
}

ConversationHistory& ConversationHistory::operator=(Messages messages)
{
    m_messages = std::move(messages);
    touch(0);
    return *this;
}

ConversationHistory& ConversationHistory::operator=(std::initializer_list<ai::ChatMessage> messages)
{
    m_messages = messages;
    touch(0);
    return *this;
}

void ConversationHistory::push_back(const ai::ChatMessage& message) { m_messages.push_back(message); }

void ConversationHistory::push_back(ai::ChatMessage&& message) { m_messages.push_back(std::move(message)); }

// The history must not be empty. Popping the last of 5 messages records index 4, so a message
// appended there later is not mistaken for the old one.
void ConversationHistory::pop_back()
{
    touch(m_messages.size() - 1);
    m_messages.pop_back();
}

ConversationHistory::const_iterator ConversationHistory::insert(const_iterator at, const ai::ChatMessage& message)
{
    // The index is taken before the insertion, which may reallocate and invalidate `at`. Inserting
    // at 2 shifts every message from 2 on, so 2 is the lowest index affected.
    touch(index_of(at));
    return m_messages.insert(at, message);
}

ConversationHistory::const_iterator ConversationHistory::insert(const_iterator at, ai::ChatMessage&& message)
{
    touch(index_of(at));
    return m_messages.insert(at, std::move(message));
}

ConversationHistory::const_iterator ConversationHistory::insert(const_iterator at,
                                                                std::initializer_list<ai::ChatMessage> messages)
{
    touch(index_of(at));
    return m_messages.insert(at, messages);
}

ConversationHistory::const_iterator ConversationHistory::erase(const_iterator at)
{
    touch(index_of(at));
    return m_messages.erase(at);
}

ConversationHistory::const_iterator ConversationHistory::erase(const_iterator first, const_iterator last)
{
    // An empty range still records `first`, though nothing is removed.
    touch(index_of(first));
    return m_messages.erase(first, last);
}

void ConversationHistory::resize(size_t n)
{
    // Needs the old size, so it precedes the resize: 10 messages cut to 6 record 6, and 6 grown to
    // 10 also record 6, the first new slot.
    touch(std::min(n, m_messages.size()));
    m_messages.resize(n);
}

void ConversationHistory::clear()
{
    touch(0);
    m_messages.clear();
}

void ConversationHistory::assign(size_t n, const ai::ChatMessage& message)
{
    touch(0);
    m_messages.assign(n, message);
}

// Records nothing, since the messages keep their indexes and contents; iterators and references
// may still be invalidated by the reallocation.
void ConversationHistory::reserve(size_t n) { m_messages.reserve(n); }

void ConversationHistory::shrink_to_fit() { m_messages.shrink_to_fit(); }

// Marks and change counts take no part: two histories with equal messages are equal whatever their
// edits were.
bool operator==(const ConversationHistory& a, const ConversationHistory& b) { return a.m_messages == b.m_messages; }

bool operator==(const ConversationHistory& a, const ConversationHistory::Messages& b) { return a.m_messages == b; }

} // namespace quarnel::agent
