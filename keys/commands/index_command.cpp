// keys/commands/index_command.cpp: `/index`.
#include "keys/commands/index_command.h"

#include "keys/index_offer.h"

#include <chrono>

#include "agent/memory/recall/fact_score.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::keys {

namespace {

// Answers `/index`: with no words it describes the code index, and with one it steers the service
// held in `state.code_index`. `index_command` chooses the branch, and `index_status_line` turns a
// status snapshot and a given time into text without touching the session. A mode word changes
// both the running service and `state.settings`, and goes back as an outcome carrying the new
// setting, while the other branches answer with a reply line. Unknown words get the usage text.
constexpr std::string_view INDEX_USAGE =
    "`/index` \xE2\x80\x94 where the code index stands \xC2\xB7 `/index build|rm|on|off|auto`";

std::string_view index_mode_word(uint8_t mode)
{
    return mode == tools::CODE_INDEX_MODE_ON ? "on" : mode == tools::CODE_INDEX_MODE_OFF ? "off" : "auto";
}

uint64_t index_now_ms()
{
    // Wall-clock time, because the age is taken against `built_at_ms`, a stored time since the
    // epoch; a steady clock has no such origin. A clock set before the epoch gives 0 instead of
    // wrapping to a huge unsigned number.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : uint64_t(ms);
}

// Mode words as the settings file writes them.
state::IndexMode index_setting_of(uint8_t mode)
{
    return mode == tools::CODE_INDEX_MODE_ON    ? state::IndexMode::On
           : mode == tools::CODE_INDEX_MODE_OFF ? state::IndexMode::Off
                                                : state::IndexMode::Auto;
}

// An exclusion offer on screen belongs to the build it came from.
void index_offer_drop(app::AppState& state) { (void)index_offer_withdraw(state); }

} // namespace

// Taking `now_ms` as an argument keeps the line a plain result of its inputs. Off wins over the
// load state, so a loaded index is not described while the mode is off.
std::string index_status_line(const tools::CodeIndexStatus& status, uint64_t now_ms)
{
    std::string line = state::translate_filled("code index ({}): ", {index_mode_word(status.mode)});
    bool with_error = false;
    if (status.mode == tools::CODE_INDEX_MODE_OFF) {
        line += state::translate_ui_text("off");
    } else {
        switch (status.load_state) {
        case tools::CodeIndexLoadState::Building: {
            // An empty total gives 0 instead of dividing by zero. 3 of 8 files is 300 / 8 = 37; 8
            // of 8 would be 100 but is held at 99, since the state is still Building.
            uint64_t percent = status.files_total == 0 ? 0 : uint64_t(status.files_done) * 100 / status.files_total;
            if (percent > 99)
                percent = 99;
            line += state::translate_filled("building, {}%", {std::to_string(percent)});
            break;
        }
        case tools::CodeIndexLoadState::Loaded: {
            // Rounds up, so a small index never shows as 0 MiB: 1048576 bytes give 1, and 1048577
            // give 2.
            const uint64_t mib = status.bytes / 1048576 + (status.bytes % 1048576 != 0 ? 1 : 0);
            const uint64_t built = status.built_at_ms / 1000;
            const uint64_t now = now_ms / 1000;
            line += state::translate_filled(
                "{} files, {} symbols, {} MiB, {}, built {} ago",
                {std::to_string(status.files), std::to_string(status.symbols), std::to_string(mib),
                 state::translate_ui_text(status.to_check ? "to be checked" : "fresh"),
                 agent::age_short_text(now, built)});
            if (status.changed != 0)
                line += state::translate_filled(", {} changed since", {std::to_string(status.changed)});
            // A loaded index can still carry the error of a build that did not complete, so the
            // error is shown here as well as for Failed; the other states leave it out.
            with_error = true;
            break;
        }
        case tools::CodeIndexLoadState::Failed:
            line += state::translate_ui_text("not built");
            with_error = true;
            break;
        case tools::CodeIndexLoadState::Nothing:
            line += state::translate_ui_text("none; /index build builds one");
            break;
        }
    }
    line += " \xC2\xB7 ";
    // The path and the error text come from outside the program's own wording, so both go through
    // the sanitizer before they reach the terminal.
    text::push_sanitized_text(status.location.string(), line);
    if (with_error && !status.last_error.empty()) {
        line += '\n';
        line += state::translate_ui_text("Last build was not completed: ");
        text::push_sanitized_text(status.last_error, line);
    }
    return line;
}

KeyOutcome index_command(app::AppState& state, std::string_view words)
{
    // A copy of the shared pointer, so the service stays alive for the whole command.
    const std::shared_ptr<tools::CodeIndexService> service = state.code_index;
    if (!service)
        return slash_reply(state, state::translate_ui_text("there is no code index here: no data directory"));
    if (words.empty())
        return slash_reply(state, index_status_line(tools::code_index_status(*service), index_now_ms()));
    // The match is exact and minds case: `ON` or `on now` falls through to the usage text.
    const std::optional<uint8_t> mode = words == "on" || words == "true"    ? std::optional<uint8_t>(tools::CODE_INDEX_MODE_ON)
                                        : words == "off" || words == "false" ? std::optional<uint8_t>(tools::CODE_INDEX_MODE_OFF)
                                        : words == "auto"                    ? std::optional<uint8_t>(tools::CODE_INDEX_MODE_AUTO)
                                                                             : std::nullopt;
    if (mode) {
        tools::code_index_set_mode(service, *mode);
        // Only `off` takes the exclusion offer down; `on` and `auto` leave it on screen.
        if (*mode == tools::CODE_INDEX_MODE_OFF)
            index_offer_drop(state);
        state.settings.index = index_setting_of(*mode);
        // Only the `index` key is written, and the footer names the mode.
        KeyOutcome out = outcome(OUTCOME_INDEX_MODE_SET);
        out.numbers.push_back(int64_t(state.settings.index));
        return out;
    }
    if (words == "rm" || words == "drop") {
        index_offer_drop(state);
        tools::code_index_drop(service);
        return slash_reply(state, state::translate_ui_text("code index: dropped; grep and find walk the tree"));
    }
    if (words == "build") {
        // Tested before the offer is withdrawn, so a refused build changes nothing.
        if (tools::code_index_status(*service).mode == tools::CODE_INDEX_MODE_OFF)
            return slash_reply(state, state::translate_ui_text("the code index is off: /index on first"));
        index_offer_drop(state);
        // A build over the one loaded: the person asks for the index made afresh, not only loaded.
        tools::spawn_code_index_thread(service);
        return slash_reply(state, state::translate_ui_text("code index: building; the sidebar shows how far"));
    }
    return slash_reply(state, state::translate_ui_text(INDEX_USAGE));
}

} // namespace quarnel::keys
