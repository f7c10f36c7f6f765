// agent/journal/journal_result.h: the result of reading a journal line or one of its members,
// apart from the line readers, so a header that only returns one does not parse every record.
#pragma once

#include <expected>
#include <string>

namespace quarnel::agent {

// A failure is a text for the caller to show or count.
template <class T>
using JournalLineResult = std::expected<T, std::string>;

} // namespace quarnel::agent
