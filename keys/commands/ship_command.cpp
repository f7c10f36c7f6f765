// keys/commands/ship_command.cpp: `/ship`'s flags and refusals.
#include "keys/commands/ship_command.h"

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

ShipFlagsRead ship_flags_parse(std::string_view words)
{
    ShipFlagsRead read;
    size_t pos = 0;
    size_t start = 0;
    const auto take = [&](std::string_view word) {
        if (word.empty() || read.rejected)
            return;
        if (word == "--no-ci")
            read.flags.no_ci = true;
        else if (word == "--no-deploy")
            read.flags.no_deploy = true;
        else
            read.rejected = std::string(word);
    };
    while (pos < words.size()) {
        const text::Utf8Step step = text::utf8_decode_at(words, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            take(words.substr(start, pos - start));
            start = pos + step.length;
        }
        pos += step.length;
    }
    take(words.substr(start));
    return read;
}

KeyOutcome slash_ship(app::AppState& state, std::string_view words)
{
    const ShipFlagsRead read = ship_flags_parse(words);
    if (read.rejected)
        return slash_reply(
            state, app::notice_text("{} \xC2\xB7 `/ship [--no-ci] [--no-deploy]` \xE2\x80\x94 commit, push, open the pull "
                                    "request, wait for its checks, merge, deploy",
                                    {app::notice_text("`/ship` does not take `{}`", {*read.rejected})}));
    if (state.ship_run)
        return slash_reply(state, "/ship is under way: its row says where it stands");
    if (state.settings.git == state::SettingToggle::Off)
        return slash_reply(state, "git = \"off\" in settings.toml: the repository is not looked at");
    // FIXME: the repository watcher's state (in a repository, watched) comes here.
    if (state.settings.github == state::GithubMode::Off)
        return slash_reply(state, "github = \"off\" in settings.toml: GitHub is not asked");
    if (state.turn_running != 0)
        return slash_reply(state, "/ship runs between turns: let this one end first");
    // FIXME: the repository's status (branch, conflicts, the scope's split) and the step driver.
    return slash_not_available(state, "/ship");
}

} // namespace quarnel::keys
