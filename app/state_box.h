// app/state_box.h: a part of the UI state kept on the heap, so that app/app_state.h needs only
// the part's name and the files that never touch the part do not parse its header. UI thread.
#pragma once

#include <utility>

namespace quarnel::app {

// Made with its owner and never empty (there is no reset and no null state); a copy copies the
// part and a move moves its contents, so the moved-from box still holds a part. Reach the part
// with `->` or `*`; a file that does needs the part's own header.
template <class T>
class StateBox {
public:
    StateBox() : m_part(new T()) {}
    StateBox(const StateBox& other) : m_part(new T(*other.m_part)) {}
    StateBox(StateBox&& other) : m_part(new T(std::move(*other.m_part))) {}
    StateBox& operator=(const StateBox& other)
    {
        *m_part = *other.m_part;
        return *this;
    }
    StateBox& operator=(StateBox&& other)
    {
        *m_part = std::move(*other.m_part);
        return *this;
    }
    ~StateBox() { delete m_part; }

    T& operator*() { return *m_part; }
    const T& operator*() const { return *m_part; }
    T* operator->() { return m_part; }
    const T* operator->() const { return m_part; }

private:
    T* m_part;
};

} // namespace quarnel::app
