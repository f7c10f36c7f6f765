/*
 * Turns a ShipAction into the git and gh command lines that carry it out, and into a readable
 * preview of them. ship_steps visits the variant and returns the steps in the order they must run;
 * ship_run executes that list, while ship_preview walks the same list and shortens long or awkward
 * arguments through shown_argument. The label and pull request number are looked up from the
 * variant alone. Nothing here starts a process or keeps state.
 */
#include "tools/git/ship_action.h"

#include "text/packed_texts.h"
#include "text/utf8.h"

namespace quarnel::tools::git {

namespace {

std::string_view method_option(MergeMethod method)
{
    switch (method) {
    case MergeMethod::Merge:
        return "--merge";
    case MergeMethod::Squash:
        return "--squash";
    case MergeMethod::Rebase:
        return "--rebase";
    }
    // Reached only by a value outside the enumerators; it is treated as a plain merge.
    return "--merge";
}

// Covers the C0 range, DEL and the C1 range, so a tab or an escape character does not reach the
// preview.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// The value quoted: its first line without control characters, cut after 40 characters.
void quote_value(std::string& out, std::string_view value)
{
    out += '\'';
    size_t line_end = value.find('\n');
    std::string_view first = value.substr(0, line_end);
    if (line_end != std::string_view::npos && first.ends_with('\r'))
        first.remove_suffix(1);
    size_t written = 0;
    for (size_t pos = 0; pos < first.size();) {
        // Moves by whole code points, so the cut below cannot split a multi-byte character.
        const text::Utf8Step step = text::utf8_decode_at(first, pos);
        const std::string_view bytes = first.substr(pos, step.length);
        pos += step.length;
        if (is_control(step.code_point))
            continue;
        // Tested before appending, so a line of exactly 40 visible characters is shown whole and
        // the ellipsis appears only when a 41st follows. Control characters are skipped earlier
        // and do not count.
        if (written == 40) {
            out += "…";
            break;
        }
        out += bytes;
        ++written;
    }
    out += '\'';
    // Counts the lines of the whole value; a final newline does not open another one. For "a\nb\n"
    // the count is 2, so the result is 'a' (+1 lines).
    size_t lines = 0;
    for (size_t start = 0; start < value.size();) {
        const size_t nl = value.find('\n', start);
        ++lines;
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    if (lines > 1)
        out += " (+" + std::to_string(lines - 1) + " lines)";
}

size_t char_count(std::string_view text)
{
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n)
        pos += text::utf8_decode_at(text, pos).length;
    return n;
}

// Appends one argument as the preview shows it: the GraphQL text is replaced by a placeholder, a
// short argument without blanks, quotes or shell characters stays bare, and anything else is
// quoted and shortened.
void shown_argument(std::string& out, std::string_view arg)
{
    if (arg.starts_with("query=")) {
        out += "query=<the reply mutation>";
        return;
    }
    if (char_count(arg) <= 80 && arg.find_first_of("\n \"$'\\`") == std::string_view::npos) {
        out += arg;
        return;
    }
    // Keeps the option name readable outside the quotes: "--message=Fix it" becomes --message='Fix
    // it'. If the part before '=' contains a space and does not start with '-', as in "see a = b",
    // it is prose and not a key, so the whole argument is quoted.
    const size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
        const std::string_view key = arg.substr(0, eq);
        if (key.empty() || key.starts_with('-') || key.find(' ') == std::string_view::npos) {
            out += arg.substr(0, eq + 1);
            quote_value(out, arg.substr(eq + 1));
            return;
        }
    }
    quote_value(out, arg);
}

} // namespace

std::string_view ship_label(const ShipAction& action)
{
    static constexpr auto LABELS = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"commit", "push", "pull request", "comment", "reply", "re-run", "merge", "branch"});
    });
    // The labels stand in the order of the ShipAction alternatives; a new or moved alternative
    // needs the same change here, or actions get the wrong label.
    return LABELS[action.index()];
}

// The generic lambda catches the kinds without a number, so a kind added later yields nullopt
// unless it gets a lambda of its own.
std::optional<uint32_t> ship_pr_number(const ShipAction& action)
{
    return std::visit(ShipVisit{
                          [](const ShipComment& a) -> std::optional<uint32_t> { return a.number; },
                          [](const ShipReply& a) -> std::optional<uint32_t> { return a.number; },
                          [](const ShipReRun& a) -> std::optional<uint32_t> { return a.number; },
                          [](const ShipMerge& a) -> std::optional<uint32_t> { return a.number; },
                          [](const auto&) -> std::optional<uint32_t> { return std::nullopt; },
                      },
                      action);
}

ShipStep push_step(const UpstreamInfo& upstream)
{
    if (!upstream.set_upstream)
        return {"git", {"push"}};
    return {"git", {"push", "--set-upstream", upstream.remote, upstream.branch}};
}

std::vector<ShipStep> ship_steps(const ShipAction& action)
{
    return std::visit(
        ShipVisit{
            [](const ShipCommit& a) {
                std::vector<ShipStep> steps;
                // With nothing to add there is no add step, and the commit takes what is already
                // in the index. The "--" keeps a path that begins with '-' from being read as an
                // option. ship_run relies on this layout: it rewrites the arguments from index 2
                // on as paths.
                if (!a.add.empty()) {
                    ShipStep add{"git", {"add", "--"}};
                    add.args.insert(add.args.end(), a.add.begin(), a.add.end());
                    steps.push_back(std::move(add));
                }
                // Joined with '=' into one argument, so a message that begins with '-' still
                // counts as the option's value.
                steps.push_back({"git", {"commit", "--message=" + a.message}});
                return steps;
            },
            [](const ShipPush& a) { return std::vector<ShipStep>{push_step(a.upstream)}; },
            [](const ShipPullRequest& a) {
                std::vector<ShipStep> steps;
                // The push comes first because the head branch has to be on the remote before a
                // pull request can be made from it.
                if (a.push)
                    steps.push_back(push_step(*a.push));
                steps.push_back({"gh",
                                 {"pr", "create", "--base=" + a.base, "--head=" + a.head, "--title=" + a.title,
                                  "--body=" + a.body}});
                return steps;
            },
            [](const ShipComment& a) {
                return std::vector<ShipStep>{{"gh", {"pr", "comment", std::to_string(a.number), "--body=" + a.body}}};
            },
            [](const ShipReply& a) {
                // Thread and body travel as GraphQL variables beside the fixed mutation, so quotes
                // or braces in the reply cannot change the query.
                return std::vector<ShipStep>{{"gh",
                                              {"api", "graphql", "-f", "query=" + std::string(REPLY_MUTATION), "-f",
                                               "thread=" + a.thread, "-f", "body=" + a.body}}};
            },
            [](const ShipReRun& a) {
                // One step per run, in the given order; an empty list gives no steps.
                std::vector<ShipStep> steps;
                for (uint64_t run : a.runs)
                    steps.push_back({"gh", {"run", "rerun", std::to_string(run), "--failed"}});
                return steps;
            },
            [](const ShipMerge& a) {
                ShipStep step{"gh", {"pr", "merge", std::to_string(a.number), std::string(method_option(a.method))}};
                if (a.auto_merge)
                    step.args.push_back("--auto");
                if (a.delete_branch)
                    step.args.push_back("--delete-branch");
                return std::vector<ShipStep>{std::move(step)};
            },
            [](const ShipBranch& a) { return std::vector<ShipStep>{{"git", {"switch", "--create", a.name}}}; },
        },
        action);
}

std::string ship_preview(const ShipAction& action)
{
    std::string out;
    bool first = true;
    for (const ShipStep& step : ship_steps(action)) {
        if (!first)
            out += " && ";
        first = false;
        out += step.program;
        for (const std::string& arg : step.args) {
            out += ' ';
            shown_argument(out, arg);
        }
    }
    return out;
}

} // namespace quarnel::tools::git
