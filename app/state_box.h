// app/state_box.h: a part of the UI state kept on the heap, so that app/app_state.h needs only
// the part's name and the files that never touch the part do not parse its header. UI thread.
#pragma once

#include <optional>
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
    ~StateBox()
    {
        static_assert(sizeof(T) > 0, "the box's part must be a complete type where the box is dropped");
        delete m_part;
    }

    T& operator*() { return *m_part; }
    const T& operator*() const { return *m_part; }
    T* operator->() { return m_part; }
    const T* operator->() const { return m_part; }

private:
    T* m_part;
};

// A part that may be absent, kept on the heap: the std::optional calls the state's users make
// (test, `*`, `->`, `reset`, `emplace`, assignment of a value or of std::nullopt) with the same
// meaning, a copy and a move included, while the header names the part only. It converts to a
// std::optional for the code that keeps or passes one.
template <class T>
class OptionalBox {
public:
    OptionalBox() = default;
    OptionalBox(std::nullopt_t) {}
    OptionalBox(const T& value) : m_part(new T(value)) {}
    OptionalBox(T&& value) : m_part(new T(std::move(value))) {}
    OptionalBox(const OptionalBox& other) : m_part(other.m_part ? new T(*other.m_part) : nullptr) {}
    OptionalBox(OptionalBox&& other) : m_part(other.m_part ? new T(std::move(*other.m_part)) : nullptr) {}
    OptionalBox& operator=(const OptionalBox& other)
    {
        if (other.m_part)
            *this = *other.m_part;
        else
            reset();
        return *this;
    }
    OptionalBox& operator=(OptionalBox&& other)
    {
        if (other.m_part)
            *this = std::move(*other.m_part);
        else
            reset();
        return *this;
    }
    OptionalBox& operator=(const T& value)
    {
        if (m_part)
            *m_part = value;
        else
            m_part = new T(value);
        return *this;
    }
    OptionalBox& operator=(T&& value)
    {
        if (m_part)
            *m_part = std::move(value);
        else
            m_part = new T(std::move(value));
        return *this;
    }
    OptionalBox& operator=(std::nullopt_t)
    {
        reset();
        return *this;
    }
    ~OptionalBox() { destroy(); }

    operator std::optional<T>() const& { return m_part ? std::optional<T>(*m_part) : std::nullopt; }
    operator std::optional<T>() && { return m_part ? std::optional<T>(std::move(*m_part)) : std::nullopt; }

    explicit operator bool() const { return m_part != nullptr; }
    bool has_value() const { return m_part != nullptr; }
    void reset()
    {
        destroy();
        m_part = nullptr;
    }
    template <class... Args>
    T& emplace(Args&&... args)
    {
        reset();
        m_part = new T(std::forward<Args>(args)...);
        return *m_part;
    }

    T& operator*() { return *m_part; }
    const T& operator*() const { return *m_part; }
    T* operator->() { return m_part; }
    const T* operator->() const { return m_part; }

private:
    // Deleting a part whose type is only named would skip its destructor: the file that empties
    // or drops the box includes the part's header.
    void destroy()
    {
        static_assert(sizeof(T) > 0, "the box's part must be a complete type where the box is emptied");
        delete m_part;
    }

    T* m_part = nullptr;
};

} // namespace quarnel::app
