/*
 * Reads agent files from a list of directories and lays them over the built-in types. Each
 * directory is listed in sorted order, and each file is read up to a limit, split into front
 * matter and body, and turned into a type that replaces the entry of the same name or joins the
 * end. Order therefore decides the result: a later directory or file wins over an earlier one. The
 * project's own directory is the exception, since it may add types but not take over a built-in
 * name. Nothing is kept between calls.
 */
#include "session/task/agent_files.h"

#include "agent/front_matter.h"
#include "session/invocation.h"
#include "session/task/builtin_types.h"
#include "state/lang/lang.h"
#include "text/byte_order_mark.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

namespace quarnel::session {

namespace fs = std::filesystem;

namespace {

struct SplitText {
    std::string_view front_matter;
    std::string_view body;
};

// `next` receives the start of the following line, or the text's size after the last one, which
// ends the caller's loop. The line feed is left out but a carriage return stays, so callers trim
// before comparing. `from` must not lie past the end, or `substr` throws.
std::string_view line_at(std::string_view text, size_t from, size_t& next)
{
    const size_t end = text.find('\n', from);
    next = end == std::string_view::npos ? text.size() : end + 1;
    return text.substr(from, (end == std::string_view::npos ? text.size() : end) - from);
}

// Agent files allow blanks around both "---" lines, unlike a skill's header; an unclosed front
// matter takes every line after the opening one and leaves no body.
std::optional<SplitText> agent_front_matter_split(std::string_view text)
{
    size_t next = 0;
    if (text::trim_unicode_white_space(line_at(text, 0, next)) != "---")
        return std::nullopt;
    const size_t start = next;
    for (size_t at = start; at < text.size();) {
        size_t after = 0;
        const std::string_view line = line_at(text, at, after);
        // For "---\nname: a\n---\nhi" the front matter starts at 4 and the closing line at 12,
        // which gives "name: a\n" and the body "hi". Both views point into `text`.
        if (text::trim_unicode_white_space(line) == "---")
            return SplitText{text.substr(start, at - start), text.substr(after)};
        at = after;
    }
    return SplitText{text.substr(std::min(start, text.size())), std::string_view()};
}

std::vector<std::string> tool_list(std::string_view value)
{
    std::vector<std::string> tools;
    size_t from = 0;
    // `<=` is fine here because `substr` at exactly the size is empty: "read, ,grep," ends with
    // such an empty piece and gives just `read` and `grep`.
    while (from <= value.size()) {
        const size_t comma = value.find(',', from);
        const size_t end = comma == std::string_view::npos ? value.size() : comma;
        const std::string_view piece = text::trim_unicode_white_space(value.substr(from, end - from));
        if (!piece.empty())
            tools.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    return tools;
}

uint32_t step_limit(std::string_view value)
{
    const std::optional<uint64_t> parsed = text::parse_u64(value, text::LeadingPlus::allowed);
    // The range is checked before narrowing, so 4294967297 becomes 0 and not 1. Text that is no
    // number gives 0 as well.
    return parsed && *parsed <= UINT32_MAX ? uint32_t(*parsed) : 0;
}

// An explicit default is kept as the word "default", which stays distinct from no value at all.
std::optional<std::string> effort_of(std::string_view value)
{
    const EffortChoice choice = effort_choice_parse(value);
    switch (choice.kind) {
    case EffortChoice::Kind::Default: return std::string("default");
    case EffortChoice::Kind::Named: return choice.word;
    case EffortChoice::Kind::NotGiven: break;
    }
    return std::nullopt;
}

// At most the first AGENT_FILE_READ_BYTES, a cut character dropped whole; none when it cannot be read.
std::optional<std::string> agent_file_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The one extra byte tells a longer file from one of exactly 8192 bytes, which is kept whole.
    std::string bytes(AGENT_FILE_READ_BYTES + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Only `bad` counts as a failure: a file shorter than the buffer sets the end and fail bits in
    // normal reading.
    if (in.bad())
        return std::nullopt;
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > AGENT_FILE_READ_BYTES)
        bytes.resize(text::utf8_floor_boundary(bytes, AGENT_FILE_READ_BYTES));
    return text::utf8_lossy(bytes);
}

// The ending is matched in lower case and needs a name before it: `a.b.md` passes, `.md` and
// `a.MD` do not.
bool agent_file_name(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "md") == 0;
}

std::vector<fs::path> agent_files_in(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        if (!agent_file_name(it->path().filename().string()))
            continue;
        std::error_code meta;
        const fs::file_status status = fs::status(it->path(), meta);
        if (meta)
            continue;
        // Read through links: a link to a file is an agent file, a dangling one is skipped above.
        if (fs::is_directory(status) || fs::is_symlink(status))
            continue;
        files.push_back(it->path());
    }
    // Directory iteration has no fixed order, and the merge lets the later of two files with one
    // name win, so sorting makes the result repeatable.
    std::ranges::sort(files);
    return files;
}

// The project's own agent directory, `.quarnel/agents`: a cloned repository brings it along.
bool is_project_agents_dir(const fs::path& dir)
{
    const fs::path clean = dir.lexically_normal();
    // A trailing slash leaves the normalised path without a file name, so `x/.quarnel/agents/`
    // needs the parent step to compare equal. The test looks at the path's text only and resolves
    // no links.
    const fs::path last = clean.has_filename() ? clean : clean.parent_path();
    return last.filename() == "agents" && last.parent_path().filename() == ".quarnel";
}

bool is_builtin_name(const std::vector<AgentType>& builtin, std::string_view name)
{
    // The dream type is missing from the built-in list, so its name is tested on its own.
    return name == DREAM_AGENT_TYPE || std::ranges::find(builtin, name, &AgentType::name) != builtin.end();
}

constexpr std::string_view TEXT_PROJECT_TYPE_REFUSED =
    "the project's agent file {} names the built-in type `{}`; it is ignored";

void type_merge(std::vector<AgentType>& types, AgentType type)
{
    if (type.name.empty())
        return;
    // Replacing in place keeps the entry's position in the list; new names go to the end.
    const auto same = std::ranges::find(types, type.name, &AgentType::name);
    if (same != types.end())
        *same = std::move(type);
    else
        types.push_back(std::move(type));
}

} // namespace

AgentType agent_file_type(std::string_view text, std::string_view default_name)
{
    // The mark is three bytes long and is not white space, so left in place it would keep the
    // first line from matching "---".
    if (text.starts_with(text::UTF8_BYTE_ORDER_MARK))
        text.remove_prefix(3);
    AgentType type;
    type.name = std::string(default_name);
    std::string_view body = text;
    if (const std::optional<SplitText> split = agent_front_matter_split(text)) {
        // `split` ends with this block, but its views point into `text`, so `body` stays valid.
        body = split->body;
        for (auto& [key, value] : agent::front_matter_entries(split->front_matter)) {
            if (key == "name")
                type.name = std::move(value);
            else if (key == "description")
                type.description = std::move(value);
            else if (key == "tools")
                type.tools = tool_list(value);
            else if (key == "model")
                type.model = std::move(value);
            else if (key == "effort")
                type.effort = effort_of(value);
            else if (key == "max_steps")
                type.steps = step_limit(value);
        }
    }
    type.prompt = std::string(text::trim_unicode_white_space(body));
    return type;
}

std::vector<AgentType> agent_types_load(const std::vector<fs::path>& dirs, std::vector<std::string>* notes)
{
    // An untouched copy is kept for the name check, because `types` changes as files are merged.
    const std::vector<AgentType> builtin = builtin_agent_types();
    std::vector<AgentType> types = builtin;
    for (const fs::path& dir : dirs) {
        const bool project = is_project_agents_dir(dir);
        for (const fs::path& file : agent_files_in(dir)) {
            const std::optional<std::string> text = agent_file_read(file);
            if (!text)
                continue;
            // The type is built before its name is checked, since the front matter can rename it:
            // a project's `x.md` with `name: general` is refused too.
            AgentType type = agent_file_type(*text, file.stem().string());
            // A repository's files must not swap the prompt or tools of a type the person relies on.
            if (project && is_builtin_name(builtin, type.name)) {
                if (notes)
                    notes->push_back(state::fill_placeholders(TEXT_PROJECT_TYPE_REFUSED, {file.string(), type.name}));
                continue;
            }
            type_merge(types, std::move(type));
        }
    }
    return types;
}

} // namespace quarnel::session
