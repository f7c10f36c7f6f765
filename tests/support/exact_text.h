// tests/support/exact_text.h: a text copied into a heap block of exactly its size, so that a
// reader that looks one byte past the text's end reads past the block and the sanitized build
// reports it (a literal or a std::string would hand it a terminating zero instead). Any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace quarnel::test {

class ExactText {
public:
    explicit ExactText(std::string_view text) : m_bytes(new char[text.size()]), m_size(text.size())
    {
        std::copy(text.begin(), text.end(), m_bytes.get());
    }
    std::string_view view() const { return {m_bytes.get(), m_size}; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size;
};

} // namespace quarnel::test
