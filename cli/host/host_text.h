// cli/host/host_text.h: shown texts of the host services with their variable parts; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::cli {

// The English pattern translated for the person, its "{}" placeholders filled in order; a
// translation that lost a placeholder gets the missing values appended after a blank.
std::string host_text(std::string_view english, std::initializer_list<std::string_view> values = {});

} // namespace quarnel::cli
