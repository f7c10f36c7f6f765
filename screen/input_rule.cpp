// screen/input_rule.cpp: the rule above the input, its layout choices and its caches.
#include "screen/input_rule.h"

#include <array>
#include <bit>
#include <optional>
#include <string>

#include "app/frame_state.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/frame_build_roles.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::screen {

namespace {

// Turns the frame state into one styled row: inputs are collected, hashed into a key, measured and
// laid out, then written. input_rule_line drives these steps and skips the last two while the key
// matches the one kept in the state's RuleCache. Layout and writing share one cell budget: the
// left side costs 3 cells a part beyond its text, the right side 3 for one counter and 6 for two.
// A separator changed in rule_line_build must therefore change in rule_layout_compute too, or the
// stored column ranges stop matching the drawn text.
constexpr std::string_view RULE_CELL = "\u2500";
constexpr uint64_t ROLE_LABEL_CELLS = 24;

// The multiply-rotate mix the keys are made with; only compared for equality.
struct RuleKeyHash {
    uint64_t value = 0x9E3779B97F4A7C15ull;
    void add(uint64_t word) { value = std::rotl((value ^ word) * 0xFF51AFD7ED558CCDull, 29); }
    // The length goes in first so that neighbouring texts cannot trade characters: "ab" then "c"
    // mixes other words than "a" then "bc". The bytes follow in groups of eight, lowest byte
    // first, and a last word holds the 0 to 7 that remain, so even an empty text mixes two words.
    void add(std::string_view text)
    {
        add(uint64_t(text.size()));
        size_t at = 0;
        for (; at + 8 <= text.size(); at += 8) {
            uint64_t word = 0;
            for (size_t i = 0; i < 8; ++i)
                word |= uint64_t(uint8_t(text[at + i])) << (8 * i);
            add(word);
        }
        uint64_t rest = 0;
        for (size_t i = 0; at + i < text.size(); ++i)
            rest |= uint64_t(uint8_t(text[at + i])) << (8 * i);
        add(rest);
    }
};

bool rule_has_control(std::string_view text)
{
    // The cast keeps UTF-8 bytes of 128 and above from comparing as negative where char is signed;
    // without it they would count as control characters.
    for (char c : text)
        if (uint8_t(c) < 32 || c == 127)
            return true;
    return false;
}

std::string_view rule_trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of white space alone ends here, so the search from the end below is sure to find a
    // character.
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The compact role label: "role: " and the role's first line, the whole cut to 24 cells; empty without a role.
void role_label_build(const app::AppState& state, std::string& label)
{
    // Cleared before the early returns, so a missing or blank role leaves an empty label, not the
    // one built for an earlier frame.
    label.clear();
    const std::optional<std::string>& role = state.role_state.role_text;
    if (!role)
        return;
    // Without a newline find gives npos and the whole text is taken. A role whose first line is
    // blank gets no label, even when later lines hold text.
    const std::string_view first = rule_trim(std::string_view(*role).substr(0, role->find('\n')));
    if (first.empty())
        return;
    label += state::translate_ui_text("role: ");
    // The whole label, its word included, keeps within the cells.
    const uint64_t word = console::styled_text_width(label);
    const text::MaybeOwnedText safe = text::display_safe_text(first);
    // The translated word is measured, not assumed: "role: " takes 6 cells and leaves 18 for the
    // role, and a translation of 24 cells or more leaves 0 instead of wrapping below zero.
    render::push_text_ellipsized(label, safe.view(), ROLE_LABEL_CELLS > word ? ROLE_LABEL_CELLS - word : 0);
}

// Counts decimal digits, starting at 1 so that 0 still takes a cell: 120 goes to 12, then 1, which
// gives 3. The counter widths rest on this matching what push_decimal writes.
uint64_t rule_digits(uint64_t value)
{
    uint64_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// One choice of parts: which left parts are present, the directory's form and the counters.
struct RuleChoice {
    bool peer, role;
    uint8_t directory; // 0 none, 1 short, 2 full
    bool git, goal, todo, jobs;
};

constexpr std::array<RuleChoice, 9> CHOICES = {{
    {true, true, 2, true, true, true, true},
    {true, true, 1, true, true, true, true},
    {true, false, 2, true, true, true, true},
    {true, false, 1, true, true, true, true},
    {true, false, 0, true, true, true, true},
    {true, false, 0, false, true, true, true},
    {true, false, 0, false, true, true, false},
    {true, false, 0, false, true, false, false},
    {true, false, 0, false, false, false, false},
}};

void rule_line_build(const RuleInputs& in, const app::RuleLayout& layout, const RuleRoles& roles, std::string& line)
{
    line.clear();
    const bool peer = layout.peer_width > 0;
    const bool directory = layout.directory_form != 0;
    // With no left part the lead-in and the closing space are left out as well, so the fill starts
    // at column 0, as the layout counts it.
    if (peer || layout.role_shown || directory || layout.git_shown || layout.goal_shown) {
        line += roles.dim;
        line += "\u2500 ";
        line += roles.reset;
        bool written = false;
        if (peer) {
            line += roles.peer;
            render::push_text_ellipsized(line, in.peer.view(), layout.peer_width);
            line += roles.reset;
            written = true;
        }
        // Writes the separator in front of a part, and only once something stands before it, so
        // dropped parts leave no stray dots.
        auto plain_part = [&](std::string_view text) {
            line += roles.dim;
            if (written)
                line += " \u00B7 ";
            line += text;
            line += roles.reset;
            written = true;
        };
        if (layout.role_shown)
            plain_part(in.role);
        if (directory)
            plain_part(layout.directory_form == 2 ? in.directory.view() : path_last_component(in.directory.view()));
        if (layout.git_shown)
            plain_part(in.git.view());
        if (layout.goal_shown) {
            line += roles.dim;
            if (written)
                line += " \u00B7 ";
            line += roles.reset;
            // The bold code is not one of the theme's sequences, so it needs its own test to keep
            // escapes out of the line when colours are off.
            if (roles.colours_on())
                line += "\x1b[1m";
            line += roles.prompt;
            line += in.goal;
            line += roles.reset;
        }
        line += ' ';
    }
    if (layout.fill > 0) {
        line += roles.dim;
        for (uint16_t i = 0; i < layout.fill; ++i)
            line += RULE_CELL;
        line += roles.reset;
    }
    if (layout.todo_shown || layout.jobs_shown) {
        line += roles.dim;
        line += ' ';
        if (layout.todo_shown) {
            line += state::translate_ui_text("todo ");
            text::push_decimal(in.todo_done, line);
            line += '/';
            text::push_decimal(in.todo_total, line);
        }
        if (layout.jobs_shown) {
            if (layout.todo_shown)
                line += " \u00B7 ";
            line += state::translate_ui_text("jobs ");
            text::push_decimal(in.jobs, line);
        }
        line += " \u2500";
        line += roles.reset;
    }
}

} // namespace

std::string_view path_last_component(std::string_view path)
{
    // "/srv/app/" gives "app". A path of slashes alone gives an empty view, which measures 0 cells
    // and so counts as no short directory.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

text::MaybeOwnedText display_text_trimmed(std::string_view text)
{
    const std::string_view trimmed = rule_trim(text);
    // On this path the result borrows from the caller's text, which must outlive it.
    if (!rule_has_control(trimmed) && text::text_is_terminal_safe(trimmed))
        return text::MaybeOwnedText(trimmed);
    std::string safe;
    text::push_sanitized_text(trimmed, safe);
    // The trimmed view points into the local string, so it is copied into an owned one before that
    // string goes away.
    return text::MaybeOwnedText(std::string(rule_trim(safe)));
}

std::string_view git_part_text(const app::GitFacts& git)
{
    if (!git.branch.empty())
        return git.branch;
    const std::string_view commit = git.commit;
    if (commit.size() < 7 || !text::utf8_is_char_boundary(commit, 7))
        return commit;
    return commit.substr(0, 7);
}

// The result borrows from the state: role views the cache's label, which the next call rewrites,
// while goal, branch and commit view the frame. Use it before either changes.
RuleInputs rule_inputs_collect(app::AppState& state)
{
    const app::FrameState& frame = *state.frame;
    RuleInputs in;
    in.peer = display_text_trimmed(frame.peer_name);
    role_label_build(state, state.frame->rule.role_label);
    in.role = state.frame->rule.role_label;
    in.directory = display_text_trimmed(frame.working_dir_text);
    // With the setting off or outside a repository the git text stays empty, and the key and the
    // widths then treat the part as absent.
    if (state.settings.git != state::SettingToggle::Off && frame.git.repository) {
        in.git = display_text_trimmed(git_part_text(frame.git));
        in.branch = frame.git.branch;
        in.commit = frame.git.commit;
    }
    in.goal = frame.goal_words;
    in.todo_total = frame.todo.size();
    for (const app::TodoStepEntry& step : frame.todo)
        in.todo_done += step.state == 3 ? 1 : 0;
    in.todo_shown = in.todo_total > 0;
    // Finished jobs are passed over, so a list holding nothing else gives 0 and hides the counter.
    for (const app::JobRecord& job : state.running_jobs)
        in.jobs += job.finished ? 0 : 1;
    return in;
}

app::RuleLayout rule_layout_compute(const RuleWidths& widths, std::string_view peer_text, uint64_t width)
{
    app::RuleLayout layout;
    const RuleChoice* chosen = nullptr;
    uint64_t peer_width = widths.peer;
    for (const RuleChoice& choice : CHOICES) {
        uint64_t sum = 0;
        uint64_t parts = 0;
        auto add = [&](bool present, uint64_t cells) {
            // A part without cells adds no separator either, so a choice that names a missing part
            // costs nothing for it.
            if (present && cells > 0) {
                sum += cells;
                ++parts;
            }
        };
        add(choice.peer, widths.peer);
        add(choice.role, widths.role);
        add(choice.directory != 0, choice.directory == 2 ? widths.directory_full : widths.directory_short);
        add(choice.git, widths.git);
        add(choice.goal, widths.goal);
        const uint64_t left = parts == 0 ? 0 : 3 * parts + sum;
        const bool todo = choice.todo && widths.todo > 0;
        const bool jobs = choice.jobs && widths.jobs > 0;
        const uint64_t right = todo && jobs ? widths.todo + widths.jobs + 6
                               : todo       ? widths.todo + 3
                               : jobs       ? widths.jobs + 3
                                            : 0;
        // The 8 is the shortest fill a choice may leave between the two sides.
        if (width >= left + 8 + right) {
            chosen = &choice;
            break;
        }
    }
    static constexpr RuleChoice PEER_CUT = {true, false, 0, false, false, false, false};
    if (!chosen) {
        chosen = &PEER_CUT;
        peer_width = 0;
        // Getting here with a peer means its width is above width - 11, that is 3 cells of frame
        // and 8 of fill. The cut keeps width - 12 cells of name and one for the ellipsis: at width
        // 20 the name gets at most 9. Below 13 the name goes and the rule is all fill.
        if (widths.peer > 0 && width >= 13) {
            const std::string_view fit = render::text_fit_width(peer_text, width - 11);
            peer_width = console::styled_text_width(fit);
            if (fit.size() < peer_text.size())
                peer_width = console::styled_text_width(render::text_fit_width(peer_text, width - 12)) + 1;
        }
    }
    const RuleChoice& c = *chosen;
    // Column 0 and 1 hold the lead-in. Each placed part moves the column by its cells and a 3-cell
    // separator, so after a peer of 6 the next part starts at 11; end columns are exclusive.
    uint64_t column = 2;
    uint64_t parts = 0;
    uint64_t sum = 0;
    auto place = [&](bool present, uint64_t cells, uint16_t* start, uint16_t* end) {
        if (!present || cells == 0)
            return false;
        if (start) {
            *start = uint16_t(column);
            *end = uint16_t(column + cells);
        }
        column += cells + 3;
        sum += cells;
        ++parts;
        return true;
    };
    layout.peer_width = place(c.peer, peer_width, nullptr, nullptr) ? uint16_t(peer_width) : 0;
    layout.role_shown = place(c.role, widths.role, nullptr, nullptr);
    const uint64_t directory = c.directory == 2 ? widths.directory_full : widths.directory_short;
    // place refuses a part of 0 cells, so a directory with an empty short form is recorded as form
    // 0 and not drawn.
    layout.directory_form = place(c.directory != 0, directory, nullptr, nullptr) ? c.directory : 0;
    layout.git_shown = place(c.git, widths.git, &layout.git_start, &layout.git_end);
    layout.goal_shown = place(c.goal, widths.goal, &layout.goal_start, &layout.goal_end);
    layout.todo_shown = c.todo && widths.todo > 0;
    layout.jobs_shown = c.jobs && widths.jobs > 0;
    const uint64_t left = parts == 0 ? 0 : 3 * parts + sum;
    const uint64_t right = layout.todo_shown && layout.jobs_shown ? widths.todo + widths.jobs + 6
                           : layout.todo_shown                    ? widths.todo + 3
                           : layout.jobs_shown                    ? widths.jobs + 3
                                                                  : 0;
    layout.fill = uint16_t(width > left + right ? width - left - right : 0);
    const uint64_t s = width > right ? width - right : 0;
    if (layout.todo_shown) {
        layout.todo_start = uint16_t(s + 1);
        layout.todo_end = uint16_t(s + 1 + widths.todo);
    }
    if (layout.jobs_shown) {
        layout.jobs_start = uint16_t(layout.todo_shown ? s + widths.todo + 4 : s + 1);
        layout.jobs_end = uint16_t(layout.jobs_start + widths.jobs);
    }
    return layout;
}

std::string_view input_rule_line(app::AppState& state, const RuleRoles& roles, uint16_t width)
{
    const RuleInputs in = rule_inputs_collect(state);
    RuleKeyHash key;
    key.add(uint64_t(width));
    key.add(roles.fingerprint);
    // The translated words change both the text and its width, so switching translation has to
    // miss the cache.
    key.add(uint64_t(state::lang_translates_now()));
    key.add(in.peer.view());
    key.add(in.role);
    key.add(in.directory.view());
    // The raw branch and commit stand in for the shown git text; the flag before them keeps a
    // hidden part apart from a shown one.
    key.add(uint64_t(!in.git.view().empty()));
    if (!in.git.view().empty()) {
        key.add(in.branch);
        key.add(in.commit);
    }
    key.add(in.goal);
    key.add(in.todo_total);
    if (in.todo_total != 0)
        key.add(in.todo_done);
    key.add(in.jobs);

    app::RuleCache& cache = state.frame->rule;
    // The layout must be refreshed before the line, which is written from it. Each has its own
    // flag and key, so either can be rebuilt alone.
    if (!cache.layout_set || cache.layout_key != key.value) {
        RuleWidths widths;
        widths.peer = console::styled_text_width(in.peer.view());
        widths.role = console::styled_text_width(in.role);
        widths.directory_full = console::styled_text_width(in.directory.view());
        widths.directory_short = console::styled_text_width(path_last_component(in.directory.view()));
        widths.git = console::styled_text_width(in.git.view());
        widths.goal = console::styled_text_width(in.goal);
        if (in.todo_shown)
            widths.todo = console::styled_text_width(state::translate_ui_text("todo ")) + rule_digits(in.todo_done) + 1 +
                          rule_digits(in.todo_total);
        if (in.jobs != 0)
            widths.jobs = console::styled_text_width(state::translate_ui_text("jobs ")) + rule_digits(in.jobs);
        cache.layout = rule_layout_compute(widths, in.peer.view(), width);
        cache.layout_key = key.value;
        cache.layout_set = true;
    }
    if (!cache.line_set || cache.line_key != key.value) {
        rule_line_build(in, cache.layout, roles, cache.line);
        cache.line_key = key.value;
        cache.line_set = true;
    }
    return cache.line;
}

} // namespace quarnel::screen
