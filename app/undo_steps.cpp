// app/undo_steps.cpp: recording and taking back states of the input line.
#include "app/undo_steps.h"

#include <cassert>

namespace quarnel::app {

UndoSteps::Step UndoSteps::step(size_t i) const
{
    assert(i < m_steps.size());
    Step s = m_steps[i];
    s.start -= m_dropped;
    return s;
}

std::string_view UndoSteps::step_text(size_t i) const
{
    assert(i < m_steps.size());
    return std::string_view(m_buffer).substr(m_steps[i].start, m_steps[i].length);
}

std::string_view UndoSteps::text_buffer() const
{
    return std::string_view(m_buffer).substr(m_dropped);
}

void UndoSteps::clear()
{
    m_buffer.clear();
    m_steps.clear();
    m_dropped = 0;
}

bool UndoSteps::pop_into(std::string& text, uint64_t& cursor)
{
    if (m_steps.empty())
        return false;
    const Step s = m_steps.back();
    m_steps.pop_back();
    text.assign(m_buffer, s.start, s.length);
    cursor = s.cursor;
    m_buffer.resize(s.start);
    if (m_steps.empty()) {
        m_buffer.clear();
        m_dropped = 0;
    }
    return true;
}

void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor)
{
    if (steps.m_buffer.capacity() == 0 && steps.reserve_hint != 0)
        steps.m_buffer.reserve(steps.reserve_hint);
    if (steps.m_steps.capacity() == 0)
        steps.m_steps.reserve(UndoSteps::MAX_STEPS);
    if (steps.m_steps.size() == UndoSteps::MAX_STEPS) {
        const UndoSteps::Step& oldest = steps.m_steps.front();
        steps.m_dropped = oldest.start + oldest.length;
        steps.m_steps.erase(steps.m_steps.begin());
        const uint64_t kept = steps.m_buffer.size() - steps.m_dropped;
        if (steps.m_dropped > kept) {
            steps.m_buffer.erase(0, steps.m_dropped);
            for (UndoSteps::Step& s : steps.m_steps)
                s.start -= steps.m_dropped;
            steps.m_dropped = 0;
        }
    }
    steps.m_steps.push_back({steps.m_buffer.size(), text.size(), cursor});
    steps.m_buffer.append(text);
}

} // namespace quarnel::app
