// app/undo_steps.cpp: recording and taking back states of the input line.
#include "app/undo_steps.h"

#include <cassert>

namespace quarnel::app {

// Keeps the recent states of the input line in a ring whose slots outlive the steps in them.
// Recording takes a place from next_slot and fills it by copy or by swap; pop_into works from the
// other end and gives back the newest. A step's start is not stored but summed from the older
// texts on each call.
UndoSteps::Step UndoSteps::step(size_t i) const
{
    assert(i < m_count);
    uint64_t start = 0;
    for (size_t k = 0; k < i; ++k)
        start += at(k).text.size();
    return Step{start, at(i).text.size(), at(i).cursor};
}

std::string_view UndoSteps::step_text(size_t i) const
{
    assert(i < m_count);
    return at(i).text;
}

void UndoSteps::clear()
{
    // The buffers stay for the next steps.
    m_first = 0;
    m_count = 0;
}

bool UndoSteps::pop_into(std::string& text, uint64_t& cursor)
{
    if (m_count == 0)
        return false;
    Entry& newest = m_ring[(m_first + m_count - 1) % MAX_STEPS];
    text.swap(newest.text);
    cursor = newest.cursor;
    --m_count;
    return true;
}

UndoSteps::Entry& UndoSteps::next_slot()
{
    // In a full ring the count stays and only m_first moves: with m_first 5, slot 5 is handed out
    // as the newest step and slot 6 becomes the oldest.
    if (m_count == MAX_STEPS) {
        Entry& oldest = m_ring[m_first];
        m_first = (m_first + 1) % MAX_STEPS;
        return oldest;
    }
    Entry& slot = m_ring[(m_first + m_count) % MAX_STEPS];
    ++m_count;
    return slot;
}

void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor)
{
    UndoSteps::Entry& slot = steps.next_slot();
    if (slot.text.capacity() < steps.reserve_hint)
        slot.text.reserve(steps.reserve_hint);
    slot.text.assign(text);
    slot.cursor = cursor;
}

void editor_push_undo_moved(UndoSteps& steps, std::string& text, uint64_t cursor)
{
    UndoSteps::Entry& slot = steps.next_slot();
    slot.text.swap(text);
    slot.cursor = cursor;
}

} // namespace quarnel::app
