// session/side_codex.cpp: the Codex watcher's notices.
#include "session/side_codex.h"

#include "session/app_event_parts.h"
#include "session/app_event_sender.h"

#include <utility>

namespace quarnel::session {

// Turns a bit mask of Codex home changes into settings events for the UI, reading the
// configuration afresh for each set bit; the fallback reader only returns an error.
Result<CodexConfigNews> codex_config_read_unavailable(const state::EnvSource&, std::string_view)
{
    return std::unexpected(Error::not_available("the Codex configuration"));
}

bool codex_watch_notify(uint16_t kinds, const state::EnvSource& env, std::string_view account,
                        const CodexConfigReader& read, const session::AppEventSender& sender)
{
    for (unsigned kind = 0; kind < CODEX_CHANGE_KINDS; ++kind) {
        // With kinds 0b101, bits 0 and 2 each cause a read; bits 9 to 15 are not looked at.
        if ((kinds & (1u << kind)) == 0)
            continue;
        Result<CodexConfigNews> news = read ? read(env, account) : codex_config_read_unavailable(env, account);
        if (!news)
            continue;
        if (!sender.post(AppEventSettingsChanged{SettingsCodexLimits{std::move(news->account), news->limits}}))
            return false;
    }
    return true;
}

} // namespace quarnel::session
