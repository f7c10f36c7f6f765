// keys/commands/help_topics.h: the fourteen texts `/help TOPIC` shows, one per mode of the
// session, in their fixed order. Constant tables; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarnel::keys {

inline constexpr size_t HELP_TOPIC_COUNT = 14;

struct HelpTopic {
    std::string_view name;
    std::string_view text; // English; the Russian twin comes from the message tables
};

// The topic at `index` (0 to 13), none past the end.
std::optional<HelpTopic> help_topic_get(size_t index);

} // namespace quarnel::keys
