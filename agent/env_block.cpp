/*
 * Writes the environment block, recognises its lines and keeps the copy inside the system prompt
 * current. A new text is first cut down to its environment lines, then compared with the block
 * kept in the turn's assembly state. That kept copy is the search key for the old block in the
 * prompt, so the two have to change together.
 */
#include "agent/env_block.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "text/packed_texts.h"

#include <array>
#include <cstdio>

namespace quarnel::agent {

namespace {

// These must match the labels written out in env_block_text; a label changed in one place alone
// makes env_lines_of drop that line.
constexpr auto LABELS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"Working directory: ", "Git repository: ", "Platform: ", "Today's date: "};
});

// The civil date of a day count since 1970-01-01 (proleptic Gregorian).
std::string civil_date(int64_t days)
{
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, year of era 369, day of year 306, which gives month 1, day 1 and,
    // with the January step, 1970.
    days += 719468;
    // An era is 400 years or 146097 days. Division truncates toward zero, so negative counts are
    // shifted first to round down.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[80];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day));
    return text;
}

// The environment lines of a text, or the text itself when it holds nothing else.
std::string env_lines_of(std::string_view text)
{
    std::string lines;
    bool all = true;
    size_t start = 0;
    // With <= the empty piece after a final newline is visited too. It is no environment line, so
    // such a text comes back as its joined lines without that newline.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (env_block_line(line)) {
            if (!lines.empty())
                lines += '\n';
            lines += line;
        } else {
            all = false;
        }
        start = end + 1;
    }
    return all ? std::string(text) : lines;
}

} // namespace

std::string env_block_text(const std::filesystem::path& working_dir, const std::optional<std::filesystem::path>& repo_root,
                           int64_t unix_seconds, std::string_view shell)
{
    std::string text = "<env>\nWorking directory: ";
    text += working_dir.string();
    text += "\nGit repository: ";
    text += repo_root ? "yes, its root is " + repo_root->string() : std::string("no");
    text += "\nPlatform: linux (commands run in ";
    text += shell.empty() ? std::string_view("bash") : shell;
    text += ")\nToday's date: ";
    // Rounds down for times before 1970 as well: -1 gives day -1, which is 1969-12-31. No time
    // zone is applied here.
    const int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
    text += civil_date(days);
    text += "\n</env>";
    return text;
}

bool env_block_line(std::string_view line)
{
    if (line == "<env>" || line == "</env>")
        return true;
    for (std::string_view label : LABELS)
        if (line.starts_with(label))
            return true;
    return false;
}

void agent_set_env_block(AgentState& agent, std::optional<std::string_view> text)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    const bool rebuild_pending = assembly.pending_context_reload.has_value();
    if (!text) {
        if (rebuild_pending)
            assembly.env_block.reset();
        return;
    }
    std::string block = env_lines_of(*text);
    // In these cases the block is only remembered and the prompt is left alone.
    if (rebuild_pending || !assembly.env_block) {
        assembly.env_block = std::move(block);
        return;
    }
    if (block == *assembly.env_block)
        return;
    std::string& prompt = agent.model_record.system_prompt;
    // Searching for an empty string succeeds at position 0, which would put the new block at the
    // front of the prompt; an empty kept block therefore counts as not found.
    const size_t at = assembly.env_block->empty() ? std::string::npos : prompt.find(*assembly.env_block);
    if (at != std::string::npos) {
        prompt.replace(at, assembly.env_block->size(), block);
    } else if (!block.empty()) {
        if (!prompt.empty())
            prompt += "\n\n";
        prompt += block;
    }
    // Stored last, because the search and the replaced length above need the old block.
    assembly.env_block = std::move(block);
}

} // namespace quarnel::agent
