// text/maybe_owned.h: a text that is either borrowed from the caller or newly made;
// a value type, used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quarnel::text {

// Returned by the text passes that usually change nothing: the common case borrows the
// input and allocates nothing. A borrowed text lives only as long as the input does; the
// view of a made text only as long as this object, so pass a temporary straight to a call
// but never keep its view in a variable.
class MaybeOwnedText {
public:
    MaybeOwnedText(std::string_view borrowed) : m_text(borrowed) {}
    MaybeOwnedText(std::string owned) : m_text(std::move(owned)) {}

    std::string_view view() const {
        if (auto* owned = std::get_if<std::string>(&m_text)) return *owned;
        return std::get<std::string_view>(m_text);
    }
    operator std::string_view() const { return view(); }
    bool borrowed() const { return std::holds_alternative<std::string_view>(m_text); }

private:
    std::variant<std::string_view, std::string> m_text;
};

} // namespace quarnel::text
