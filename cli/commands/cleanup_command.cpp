/*
 * Finds removable leftovers of a git repository, removes the chosen ones and reports the result.
 * The words are parsed first, then the repository is opened with the age limit and one plan is
 * built, local entries before remote ones. That plan is printed only, picked from on a terminal,
 * or taken whole with --yes. The context object links the steps: planning and removal both work on
 * it, and the report reads its lists of removed entries and problems.
 */
#include "cli/commands/cleanup_command.h"

#include "platform/console.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/git/cleanup.h"

#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::cli {

namespace {

namespace git = tools::git;

constexpr std::string_view CLEANUP_USAGE =
    "usage: quarnel cleanup [--days N] [--yes] [--dry-run]\n"
    "merged branches, stale worktrees, orphaned target/ directories, build\n"
    "caches and target/scratch entries older than N days (14 by default; 0 —\n"
    "all of them): chosen from a list on a terminal; without one the plan is\n"
    "printed and nothing removed unless --yes (remove all of them); --dry-run\n"
    "only prints the plan";

// Entry names are whatever lies in the repository (a scratch file's name, a branch): on a
// terminal they are shown made visible, so none of them can steer it; a file or a pipe gets them
// as they are.
void put(std::FILE* out, std::string_view text)
{
    // Lives outside the if block because `text` may be pointed at it and is still read by the
    // write below.
    std::string shown;
    if (out == stdout && platform::stdout_is_console()) {
        text::push_sanitized_lines(text, shown);
        text = shown;
    }
    (void)std::fwrite(text.data(), 1, text.size(), out);
}

std::string item_line(const git::CleanupItem& item)
{
    std::string line = git::cleanup_kind_label(item.kind) + " " + item.name;
    // A size of 0 shows no amount, leaving just the kind and the name.
    if (item.size != 0)
        line += " (" + git::cleanup_size_text(item.size) + ")";
    return line;
}

// The defaults are a run without words: 14 days, and nothing removed unless the person picks it.
struct CleanupArgs {
    uint64_t days = 14;
    bool yes = false;
    bool dry_run = false;
    bool help = false;
};

// Returns the error text, or nothing once `days` is set; on an error `days` keeps its old value.
// Blanks around the number and a leading plus are accepted, so " +7 " gives 7.
std::optional<std::string> read_days(std::string_view value, uint64_t& days)
{
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    const std::optional<uint64_t> number = text::parse_u64(trimmed, text::LeadingPlus::allowed);
    if (!number)
        return cleanup_days_error(value);
    days = *number;
    return std::nullopt;
}

// Stops at the first bad word and returns its message. A repeated --days overwrites the earlier
// one. Help is only noted here, so a bad word after it still makes the command fail with 2.
std::optional<std::string> read_args(const std::vector<std::string>& words, CleanupArgs& args)
{
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        std::optional<std::string> error;
        if (word == "--days") {
            if (i + 1 >= words.size())
                return std::string(state::translate_ui_text("--days needs a number"));
            // The next word is consumed as the value whatever it looks like: in `--days --yes` the
            // second word is read as a number and does not set the flag.
            error = read_days(words[++i], args.days);
        } else if (word.starts_with("--days="))
            error = read_days(word.substr(7), args.days);
        else if (word == "--yes")
            args.yes = true;
        else if (word == "--dry-run")
            args.dry_run = true;
        else if (word == "-h" || word == "--help" || word == "help")
            args.help = true;
        else
            return state::translate_filled("unknown argument `{}`", {word});
        if (error)
            return error;
    }
    return std::nullopt;
}

// The person's pick from the numbered plan: "1 3-5" (blanks or commas between), "all", or
// nothing; the entries in plan order, or the word that is none of them.
std::expected<std::vector<git::CleanupItem>, std::string> read_pick(std::string_view line,
                                                                    const std::vector<git::CleanupItem>& plan)
{
    // Commas become blanks in a copy, so "1,3-5" and "1, 3-5" split into the same words.
    std::string spaced(line);
    std::ranges::replace(spaced, ',', ' ');
    // One flag per plan entry: overlapping picks such as "2 1-3" choose entry 2 once, and reading
    // the flags back gives plan order whatever the typing order.
    std::vector<bool> picked(plan.size(), false);
    for (std::string_view word : text::split_unicode_words(spaced)) {
        if (word == "all" || word == "a") {
            // Reading goes on after "all", so a bad word later in the line still rejects the whole
            // line.
            picked.assign(plan.size(), true);
            continue;
        }
        // Without a dash, substr takes the whole word and `to` repeats `from`: "4" is the range 4
        // to 4. "3-5" gives 3 and 5 and sets flags 2, 3 and 4.
        const size_t dash = word.find('-');
        const std::optional<uint64_t> from = text::parse_u64(word.substr(0, dash));
        const std::optional<uint64_t> to =
            dash == std::string_view::npos ? from : text::parse_u64(word.substr(dash + 1));
        // These bounds keep n - 1 from wrapping and inside the flags. In a plan of 5, the words
        // "0", "4-2" and "3-9" are each returned as the error, and the rest of the line is
        // dropped.
        if (!from || !to || *from == 0 || *from > *to || *to > plan.size())
            return std::unexpected(std::string(word));
        for (uint64_t n = *from; n <= *to; ++n)
            picked[n - 1] = true;
    }
    // A blank line sets no flag and so gives an empty list, which is a valid pick and not an
    // error.
    std::vector<git::CleanupItem> chosen;
    for (size_t i = 0; i < plan.size(); ++i)
        if (picked[i])
            chosen.push_back(plan[i]);
    return chosen;
}

// On a terminal the plan is numbered and the person picks; an unreadable pick is said and asked
// again, the end of the input picks nothing.
std::vector<git::CleanupItem> terminal_pick(const std::vector<git::CleanupItem>& plan, std::FILE* out)
{
    std::string listing;
    for (size_t i = 0; i < plan.size(); ++i)
        listing += std::to_string(i + 1) + "  " + item_line(plan[i]) + "\n";
    // The list is printed once; a bad pick repeats only the question.
    put(out, listing);
    for (;;) {
        put(out, std::string(state::translate_ui_text("remove which? numbers or ranges (1 3-4), all, or Enter for none: ")));
        (void)std::fflush(out);
        std::string line;
        int c = 0;
        while ((c = std::fgetc(stdin)) != EOF && c != '\n')
            line += char(c);
        // Text typed before the end of the input still counts as a pick. If it is bad, the next
        // round meets the end with an empty line and returns, so the loop cannot spin.
        if (c == EOF && line.empty()) {
            put(out, "\n");
            return {};
        }
        std::expected<std::vector<git::CleanupItem>, std::string> chosen = read_pick(line, plan);
        if (chosen)
            return std::move(*chosen);
        put(out, state::translate_filled("cleanup: `{}` is not a number of the list (1-{}) nor all",
                                         {chosen.error(), std::to_string(plan.size())}) +
                     "\n");
    }
}

} // namespace

std::string cleanup_days_error(std::string_view value)
{
    return std::string(state::translate_ui_text("--days expects a whole number, and what came was ")) + "\"" +
           std::string(value) + "\"";
}

uint8_t cleanup_command(const std::vector<std::string>& words, std::FILE* out)
{
    // The error_code overload reports an unreadable directory through this variable instead of
    // throwing.
    std::error_code cwd_error;
    const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
    if (cwd_error) {
        put(out, std::string(state::translate_ui_text("cleanup: the current directory is unreadable")) + "\n");
        return 3;
    }
    CleanupArgs args;
    if (const std::optional<std::string> error = read_args(words, args)) {
        put(out, *error + "\n" + std::string(state::translate_ui_text(CLEANUP_USAGE)) + "\n");
        return 2;
    }
    // Every subcommand answers its help words with the help on stdout and 0.
    if (args.help) {
        put(out, std::string(state::translate_ui_text(CLEANUP_USAGE)) + "\n");
        return 0;
    }
    std::expected<git::CleanupContext, std::string> context = git::cleanup_open_repo(cwd, args.days);
    if (!context) {
        put(out, "cleanup: " + context.error() + "\n");
        return 3;
    }
    std::vector<git::CleanupItem> plan = git::cleanup_plan(*context);
    // Appended to the same vector, so the numbers shown to the person run on through local and
    // remote entries.
    for (git::CleanupItem& item : git::cleanup_remote_plan(*context))
        plan.push_back(std::move(item));
    // Returning here also keeps an empty plan from reaching the prompt, where no number could be
    // valid.
    if (plan.empty()) {
        put(out, std::string(state::translate_ui_text("nothing to clean")) + "\n");
        return 0;
    }
    // Without --yes and without a terminal to pick on, nothing is removed: the plan is shown and
    // no git step (not even `worktree prune`) runs that the person did not ask for.
    const bool pick = !args.yes && !args.dry_run && platform::stdin_is_console();
    // --dry-run wins over --yes: with both given the plan is printed and nothing is removed.
    if (args.dry_run || (!args.yes && !pick)) {
        std::string listing;
        for (const git::CleanupItem& item : plan)
            listing += item_line(item) + "\n";
        listing += state::translate_ui_text("nothing removed (--yes removes all of them)");
        put(out, listing + "\n");
        return 0;
    }
    // Counted over the whole plan, not the pick: with 6 remote entries listed and 1 chosen, the
    // removal step is still given 6.
    const size_t remote = size_t(std::ranges::count_if(
        plan, [](const git::CleanupItem& item) { return item.kind == git::CleanupKind::RemoteTrackingBranch; }));
    const std::vector<git::CleanupItem> chosen = pick ? terminal_pick(plan, out) : plan;
    // Nothing picked runs nothing at all.
    if (!chosen.empty())
        git::cleanup_execute(*context, chosen, remote);

    std::string report;
    // The report follows what the context recorded as removed, not what was picked, so an entry
    // that was chosen but not recorded is neither listed nor added to the freed size.
    if (context->removed.empty())
        report = state::translate_ui_text("nothing to clean");
    else {
        uint64_t freed = 0;
        for (const git::CleanupItem& item : context->removed) {
            report += state::translate_filled("removed {} {}", {git::cleanup_kind_label(item.kind), item.name});
            if (item.size != 0)
                report += " (" + git::cleanup_size_text(item.size) + ")";
            report += "\n";
            freed += item.size;
        }
        const uint64_t n = context->removed.size();
        const std::string count = std::to_string(n);
        // The translated sentence has a third slot for a noun whose form depends on n, while the
        // English one takes just the count and the size; a change to one needs its argument list
        // kept in step.
        if (state::lang_translates_now())
            report += state::fill_placeholders(
                "удалено {} {}, освобождено {}",
                {count, state::choose_plural_form(true, n, "item", "items"), git::cleanup_size_text(freed)});
        else
            report += state::fill_placeholders("{} removed, {} freed", {count, git::cleanup_size_text(freed)});
    }
    put(out, report + "\n");
    for (const std::string& problem : context->problems)
        put(out, "cleanup: " + problem + "\n");
    // Any recorded problem gives 1, even when other entries were removed, so a script can tell a
    // partial cleanup from a full one.
    return context->problems.empty() ? 0 : 1;
}

} // namespace quarnel::cli
