// agent/conversation_history.h: the conversation's messages, with a record of the lowest message
// any change may have touched since a mark, so a request can know the earlier messages are as the
// previous request wrote them without reading them; the agent's thread only.
#pragma once

#include "ai/content_block.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace quarnel::agent {

// The readers that keep a record of their own on a history: each has its mark and its lowest
// touched index, all kept together.
enum class HistoryReader : uint8_t {
    CacheBreak = 0,
    PersonClock = 1,
    AttachmentDescriptions = 2,
    AttachmentWeight = 3,
    PersonTurns = 4,
    SizeEstimate = 5,
    BodyTexts = 6,
};
inline constexpr size_t HISTORY_READERS = 7;

// One mark taken on a history for one reader: asked about later on that history only.
struct HistoryMark {
    uint64_t id = 0;
    HistoryReader reader = HistoryReader::CacheBreak;
};

// Reads are free; every access that could change a message records the lowest index it may
// touch (an append records nothing earlier, an edit through `operator[]` its index, anything
// whole-sale from 0). Iterators are read-only: a pass that edits the messages takes
// `edit_all()`, or an index. A string edited in place keeps its size and pointer, so no check
// of the contents could see such a change: the record is the only proof.
class ConversationHistory {
public:
    using Messages = std::vector<ai::ChatMessage>;
    using value_type = ai::ChatMessage;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = ai::ChatMessage&;
    using const_reference = const ai::ChatMessage&;
    using iterator = Messages::const_iterator;
    using const_iterator = Messages::const_iterator;
    using reverse_iterator = Messages::const_reverse_iterator;
    using const_reverse_iterator = Messages::const_reverse_iterator;

    // No message touched since the mark.
    static constexpr size_t UNTOUCHED = std::numeric_limits<size_t>::max();

    ConversationHistory() = default;
    ConversationHistory(Messages messages) : m_messages(std::move(messages)) {}
    ConversationHistory(std::initializer_list<ai::ChatMessage> messages);
    template <class It>
    ConversationHistory(It first, It last) : m_messages(first, last)
    {
    }
    // A copy or a moved-to history answers no mark taken on another. The copies, assignments and
    // the edits that copy, move or destroy messages are compiled once, in
    // conversation_history.cpp: inline, each of the nearly 200 files that include this header
    // instantiated the vector's and the content blocks' operations again.
    ConversationHistory(const ConversationHistory& other);
    ConversationHistory(ConversationHistory&& other) noexcept : m_messages(std::move(other.m_messages))
    {
        other.touch(0);
    }
    ConversationHistory& operator=(const ConversationHistory& other);
    ConversationHistory& operator=(ConversationHistory&& other) noexcept;
    ConversationHistory& operator=(Messages messages);
    ConversationHistory& operator=(std::initializer_list<ai::ChatMessage> messages);
    ~ConversationHistory();

    // Reading.
    size_t size() const { return m_messages.size(); }
    bool empty() const { return m_messages.empty(); }
    size_t capacity() const { return m_messages.capacity(); }
    const ai::ChatMessage& operator[](size_t i) const { return m_messages[i]; }
    const ai::ChatMessage& at(size_t i) const { return m_messages.at(i); }
    const ai::ChatMessage& front() const { return m_messages.front(); }
    const ai::ChatMessage& back() const { return m_messages.back(); }
    const ai::ChatMessage* data() const { return m_messages.data(); }
    const_iterator begin() const { return m_messages.begin(); }
    const_iterator end() const { return m_messages.end(); }
    const_iterator cbegin() const { return m_messages.cbegin(); }
    const_iterator cend() const { return m_messages.cend(); }
    const_reverse_iterator rbegin() const { return m_messages.rbegin(); }
    const_reverse_iterator rend() const { return m_messages.rend(); }
    const Messages& messages() const { return m_messages; }
    operator const Messages&() const { return m_messages; }

    // Changing one message or the end.
    ai::ChatMessage& operator[](size_t i)
    {
        touch(i);
        return m_messages[i];
    }
    ai::ChatMessage& at(size_t i)
    {
        touch(i);
        return m_messages.at(i);
    }
    ai::ChatMessage& front()
    {
        touch(0);
        return m_messages.front();
    }
    ai::ChatMessage& back()
    {
        touch(m_messages.empty() ? 0 : m_messages.size() - 1);
        return m_messages.back();
    }
    // Appending changes no earlier message; the new one may be edited through the reference.
    void push_back(const ai::ChatMessage& message);
    void push_back(ai::ChatMessage&& message);
    template <class... Args>
    ai::ChatMessage& emplace_back(Args&&... args)
    {
        return m_messages.emplace_back(std::forward<Args>(args)...);
    }
    void pop_back();
    const_iterator insert(const_iterator at, const ai::ChatMessage& message);
    const_iterator insert(const_iterator at, ai::ChatMessage&& message);
    template <class It>
    const_iterator insert(const_iterator at, It first, It last)
    {
        touch(index_of(at));
        return m_messages.insert(at, first, last);
    }
    const_iterator insert(const_iterator at, std::initializer_list<ai::ChatMessage> messages);
    template <class... Args>
    const_iterator emplace(const_iterator at, Args&&... args)
    {
        touch(index_of(at));
        return m_messages.emplace(at, std::forward<Args>(args)...);
    }
    const_iterator erase(const_iterator at);
    const_iterator erase(const_iterator first, const_iterator last);
    void resize(size_t n);
    void clear();
    template <class It>
    void assign(It first, It last)
    {
        touch(0);
        m_messages.assign(first, last);
    }
    void assign(size_t n, const ai::ChatMessage& message);
    void reserve(size_t n);
    void shrink_to_fit();
    void swap(ConversationHistory& other)
    {
        m_messages.swap(other.m_messages);
        touch(0);
        other.touch(0);
    }
    // The messages for a pass that may change any of them (a fold, a sort, an `erase_if`).
    Messages& edit_all()
    {
        touch(0);
        return m_messages;
    }

    // Starts a new record for `reader`: what changes from now on is told to this mark (the
    // reader's earlier mark is answered "everything" from then on; other readers keep theirs).
    HistoryMark mark(HistoryReader reader = HistoryReader::CacheBreak)
    {
        const auto r = static_cast<size_t>(reader);
        m_changed_from[r] = UNTOUCHED;
        m_mark[r] = next_mark();
        return {m_mark[r], reader};
    }
    // The lowest index a change may have touched since `mark` (UNTOUCHED: none); 0 for a mark
    // this history did not give or that a later one of its reader replaced.
    size_t changed_from(HistoryMark mark) const
    {
        const auto r = static_cast<size_t>(mark.reader);
        return mark.id != 0 && r < HISTORY_READERS && mark.id == m_mark[r] ? m_changed_from[r] : 0;
    }
    // Changes made through any access that could change a message, for the tests and a reader
    // that watches the history.
    uint64_t change_count() const { return m_changes; }

    friend bool operator==(const ConversationHistory& a, const ConversationHistory& b);
    friend bool operator==(const ConversationHistory& a, const Messages& b);

private:
    static uint64_t next_mark()
    {
        static std::atomic<uint64_t> marks{0};
        return marks.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    size_t index_of(const_iterator at) const { return static_cast<size_t>(at - m_messages.cbegin()); }
    void touch(size_t index)
    {
        for (size_t& from : m_changed_from)
            from = std::min(from, index);
        ++m_changes;
    }

    Messages m_messages;
    std::array<uint64_t, HISTORY_READERS> m_mark{};
    std::array<size_t, HISTORY_READERS> m_changed_from{};
    uint64_t m_changes = 0;
};

} // namespace quarnel::agent
