#include "state/peers/relay_config.h"

#include "text/white_space.h"

namespace quarnel::state {

uint8_t peers_remote_parse(std::string_view text)
{
    const std::string_view word = text::trim_unicode_white_space(text);
    if (word == "off")
        return 0;
    if (word == "own")
        return 1;
    return 2;
}

} // namespace quarnel::state
