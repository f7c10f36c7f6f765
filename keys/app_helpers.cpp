// keys/app_helpers.cpp: account lists reloaded, task usage lines, small services.

#include "keys/app_helpers.h"

#include <algorithm>

#include "accounts/catalog/usage_cost.h"
#include "app/attachment_chips.h"
#include "app/git_jobs.h"
#include "app/models/model_lists.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "keys/function_keys.h"
#include "keys/pasted_paths.h"
#include "keys/prompt_keys_calls.h"
#include "keys/role_edits.h"
#include "session/oneshot/prompt/attach_files.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/account_rows.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

// Swaps the account lists under an open accounts window, books the usage lines that tasks report,
// and keeps the list of files attached to the next message. A usage line is split into numbers,
// taken by the task row of the same name and model, and its cost is then added to the task total
// and the session total together. Attachments arrive by a typed path or by `@` mentions in a
// prompt; both ways share one limit and compare normalised paths, so the list holds no path twice.
// Outcomes for the user go out as notices or, for a dropped question, in the window's status line.
void accounts_list_replace(app::AppState& state, std::vector<app::AccountRowEntry> accounts,
                           std::vector<app::AccountRowEntry> second)
{
    if (!state.accounts_window.open)
        return;
    app::ModelsState& m = *state.models;
    // A question that waits for y names a row of the old lists: a yes must not act on the new.
    app::SettingsWindow& window = state.accounts_window;
    const bool asked = m.pending_question || window.account_sign_out || window.account_question ||
                       window.model_removal || window.composite_removal;
    // Any one open question drops all five, and the status line says so; with none open, the line
    // keeps what it showed.
    if (asked) {
        m.pending_question.reset();
        window.account_sign_out.reset();
        window.account_question.reset();
        window.model_removal.reset();
        window.composite_removal.reset();
        window.removal_yes = false;
        window.status_line = std::string(state::translate_ui_text("List changed; removal cancelled"));
        window.status_kind = 0;
    }
    // The row is copied by value and the model key read before the lists change, because the
    // rebuild below replaces what the index pointed into.
    std::optional<app::AccountsRow> row;
    if (m.selected_row && *m.selected_row < m.rows.size())
        row = m.rows[*m.selected_row];
    const std::optional<std::string> model = accounts_view_selected_model(state);

    m.account_rows = std::move(accounts);
    transcript::accounts_signed_out_hint(state);
    if (second.size() > 1)
        transcript::account_rows_sort(second);
    m.second_account_rows = std::move(second);

    app::accounts_rows_rebuild(state);
    // The model key is tried first, since it can find the model even where its row no longer
    // compares equal. Failing that, an equal row is looked for; if neither is found, the selection
    // stays as the rebuild left it.
    if (model && app::accounts_window_select_key(state, *model))
        return;
    if (row)
        if (const auto found = std::find(m.rows.begin(), m.rows.end(), *row); found != m.rows.end())
            m.selected_row = size_t(found - m.rows.begin());
}

namespace {

// One tab-separated report: a name, then up to three numbers. The name is a view into the line, so
// this must not outlive the text it was split from.
struct UsageLine {
    std::string_view name;
    std::optional<uint64_t> input, output, fourth;
};

// Walks from tab to tab and stops when none is left, so missing fields stay empty instead of
// becoming 0. For "build\t1200\t300" the name is "build", input 1200, output 300, and the last
// number has no value. Without a tab the whole line is the name; anything after a fourth tab is
// ignored.
UsageLine usage_line_split(std::string_view line)
{
    UsageLine out;
    std::optional<uint64_t>* numbers[] = {&out.input, &out.output, &out.fourth};
    size_t tab = line.find('\t');
    out.name = line.substr(0, tab);
    for (std::optional<uint64_t>* number : numbers) {
        if (tab == std::string_view::npos)
            break;
        const size_t start = tab + 1;
        tab = line.find('\t', start);
        const std::string_view field =
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        *number = text::parse_u64(field, text::LeadingPlus::allowed);
    }
    return out;
}

// The row takes the line; answers the cost to add when the line is complete.
std::optional<uint64_t> task_row_take(app::AppState& state, app::TaskRow& row, const UsageLine& line)
{
    const bool had_usage = !row.previous_usage.empty();
    row.input = line.input.value_or(0);
    row.output = line.output.value_or(0);
    row.fourth = line.fourth.value_or(0);
    row.reported = true;
    row.previous_usage.clear();
    // Complete means both input and output were read and at least one is above zero; the last
    // number may be missing. So 1200 and 0 count, while 0 and 0 do not.
    const bool complete = line.input && line.output && (*line.input != 0 || *line.output != 0);
    if (!complete) {
        // An incomplete line makes the total uncertain only if the row held earlier usage, which
        // was cleared just above.
        if (had_usage)
            state.tasks.cost_unknown = true;
        return std::nullopt;
    }
    std::optional<accounts::CatalogPrices> price;
    // The first entry for the model that carries a price wins; entries without one are passed
    // over. If none is found, the cost call still runs, with an empty price.
    for (const app::PriceRow& known : state.stream->cost.price_rows)
        if (known.model == row.model && known.price) {
            price = known.price;
            break;
        }
    ai::Usage usage;
    usage.input = row.input;
    usage.output = row.output;
    usage.cache_read = row.fourth;
    const std::optional<uint64_t> cost = accounts::compute_usage_cost(price, state.current_account, usage);
    if (!cost) {
        state.tasks.cost_unknown = true;
        return std::nullopt;
    }
    row.cost = *cost;
    return cost;
}

void costs_add(app::AppState& state, uint64_t cost)
{
    state.tasks.cost_total = ai::saturating_add(state.tasks.cost_total, cost);
    // The session's total is its cost estimate, which the session cost mirrors.
    app::CostEstimate& session = state.stream->cost;
    session.has_cost = true;
    session.total = ai::saturating_add(session.total, cost);
    state.session_cost = session.total;
}

} // namespace

// Only the first matching row takes the line. The main task is kept outside the rows and is
// checked as well, whether or not a row matched.
void task_usage_line_apply(app::AppState& state, std::string_view model, std::string_view line)
{
    const UsageLine usage = usage_line_split(line);
    for (app::TaskRow& row : state.tasks.rows)
        if (row.name == usage.name && row.model == model) {
            if (const std::optional<uint64_t> cost = task_row_take(state, row, usage))
                costs_add(state, *cost);
            break;
        }
    if (std::optional<app::TaskRow>& main = state.tasks.main; main && main->name == usage.name && main->model == model)
        if (const std::optional<uint64_t> cost = task_row_take(state, *main, usage))
            costs_add(state, *cost);
}

// The checks run in order and the first that holds is the answer, so a repository switched off in
// the settings is reported as such even when there are no jobs either. No value means none of
// these reasons applies.
std::optional<std::string_view> repository_unwatched_reason(const app::AppState& state)
{
    if (state.settings.git == state::SettingToggle::Off)
        return "git = \"off\" in settings.toml: the repository is not looked at";
    if (state.git_jobs->not_a_repository)
        return "the session is not in a git repository";
    if (!state.git_jobs->jobs)
        return "this session does not look at the repository";
    return std::nullopt;
}

std::string attach_path_from_argument(std::string_view argument)
{
    if (argument.starts_with('@'))
        argument.remove_prefix(1);
    // One word (quotes and escaped blanks read as a shell would) is the path; several words are
    // the whole text, so a path with blanks needs no quotes.
    std::string path(argument);
    // A quoted "my file.txt" is one word with nothing after it, so the path is the word without
    // quotes. Unquoted, the first word is "my" and " file.txt" remains, so the whole text is kept.
    if (const std::optional<AttachWord> word = attach_word_next(argument);
        word && text::trim_unicode_white_space(argument.substr(word->consumed)).empty())
        path = word->word;
    return file_url_decode(path).value_or(path);
}

namespace {

// The refusal of a file past the most one message carries.
std::string attachments_full_text(const app::AppState& state)
{
    return state::translate_filled("there are already {} attachments \u2014 no more can go on one message",
                                   {std::to_string(state.attachments.size())});
}

} // namespace

// An empty argument shows the list even when no more files fit. The limit is checked before the
// file is read, and the list changes only after every check has passed.
void attach_path_with_notice(app::AppState& state, std::string_view argument)
{
    const auto refuse = [&](const std::string& text) { app::app_push_notice(state, text, app::NoticeStyle{}, 0); };
    if (text::trim_unicode_white_space(argument).empty()) {
        attach_list_notice(state);
        return;
    }
    if (state.attachments.size() >= ATTACHMENTS_MOST) {
        refuse(attachments_full_text(state));
        return;
    }
    const std::string typed = attach_path_from_argument(argument);
    Result<session::AttachmentRef> file =
        session::attachments_read_for_message(typed, std::filesystem::path(cached_working_dir(state)));
    if (!file) {
        refuse(session::attach_refusal_shown(file.error().message()));
        return;
    }
    // Normalising makes different spellings of a path compare equal, as "/a/b/../c" and "/a/c" do.
    // It works on the text alone and does not follow symbolic links.
    std::string path = file->path.lexically_normal().string();
    if (std::find(state.attachments.begin(), state.attachments.end(), path) != state.attachments.end()) {
        refuse(state::translate_filled("{}: already attached", {text::display_safe_text(typed).view()}));
        return;
    }
    state.attachments.push_back(std::move(path));
    // The message waiting to be sent changed: follow-ups asked for the one before are not wanted.
    follow_up_work_cancel_call(state);
}

void attach_mentions_take(app::AppState& state, std::string_view text)
{
    if (text.find('@') == std::string::npos)
        return;
    session::MentionScan scan =
        session::attachments_from_prompt(text, std::filesystem::path(cached_working_dir(state)));
    for (const std::string& note : scan.notes)
        app::app_push_notice(state, note, app::NoticeStyle{}, 0);
    for (const session::AttachmentRef& file : scan.attachments) {
        std::string path = file.path.lexically_normal().string();
        // Checked before the limit, so mentioning an already attached file again stays silent even
        // when the list is full.
        if (std::find(state.attachments.begin(), state.attachments.end(), path) != state.attachments.end())
            continue;
        // One message carries as many files as `/attach` lets it, mentions or not.
        if (state.attachments.size() >= ATTACHMENTS_MOST) {
            // Stops at the first file that does not fit, giving one notice rather than one per
            // file; those added before it stay attached.
            app::app_push_notice(state, attachments_full_text(state), app::NoticeStyle{}, 0);
            return;
        }
        state.attachments.push_back(std::move(path));
    }
}

void attach_list_notice(app::AppState& state)
{
    if (state.attachments.empty()) {
        app::app_push_notice(state, state::translate_ui_text("there are no attachments: `/attach path`, or an `@path` in the text"),
                             app::NoticeStyle{}, 0);
        return;
    }
    std::string text(state::translate_ui_text("the attachments of the next message (`/detach N` \u2014 drop one):"));
    for (size_t i = 0; i < state.attachments.size(); ++i) {
        text += "\n  ";
        // Numbers shown start at 1, as `/detach` expects them.
        text::push_decimal(i + 1, text);
        text += "  ";
        text += app::attachment_chip_of(state, state.attachments[i]).chip_label;
    }
    app::app_push_notice(state, text, app::NoticeStyle{}, 0);
}

// An empty argument drops every attachment. Otherwise the number is the one shown in the list, so
// "2" erases index 1 and the files after it move up by one.
void detach_with_notice(app::AppState& state, std::string_view argument)
{
    argument = text::trim_unicode_white_space(argument);
    if (argument.empty()) {
        state.attachments.clear();
        return;
    }
    const std::optional<uint64_t> n = text::parse_u64(argument, text::LeadingPlus::allowed);
    // This range check must come before the erase: 0 would point before the first element, and a
    // number past the size beyond the last.
    if (!n || *n == 0 || *n > state.attachments.size()) {
        app::app_push_notice(state,
                             state::translate_filled("there is no attachment `{}`; `/attach` \u2014 the list with numbers",
                                                     {text::display_safe_text(argument).view()}),
                             app::NoticeStyle{}, 0);
        return;
    }
    state.attachments.erase(state.attachments.begin() + std::ptrdiff_t(*n - 1));
}

void app_push_notice_via_session(app::AppState& state, std::string_view text)
{
    // Its own line even when the last notice says the same.
    state.last_notice.reset();
    app::app_push_notice(state, state::translate_ui_text(text), app::NoticeStyle{}, 0);
}

} // namespace quarnel::keys
