#include "agent/permissions/analysis_bridge.h"

#include "agent/permissions/gate.h"
#include "agent/permissions/shell/ssh_call_preview.h"
#include "json/tool_args.h"
#include "text/white_space.h"

namespace quarnel::agent {

RuleTarget rule_target_of(const CallTarget& target)
{
    RuleTarget out;
    if (const auto* command = std::get_if<TargetCommand>(&target)) {
        out.kind = RuleTargetKind::Command;
        out.text = command->text;
    } else if (const auto* path = std::get_if<TargetPath>(&target)) {
        out.kind = RuleTargetKind::Path;
        out.path = path->path;
    } else if (const auto* mcp = std::get_if<TargetMcp>(&target)) {
        out.kind = RuleTargetKind::Mcp;
        out.text = mcp->text;
    } else if (const auto* type = std::get_if<TargetSubagentType>(&target)) {
        out.kind = RuleTargetKind::SubagentType;
        out.text = type->text;
    } else if (const auto* web = std::get_if<TargetWeb>(&target)) {
        out.kind = RuleTargetKind::Web;
        out.text = web->host;
    }
    return out;
}

std::vector<std::string> ssh_rule_candidates(std::string_view tool, std::string_view arguments)
{
    std::vector<std::string> out;
    if (!is_ssh_tool(tool) || !std::holds_alternative<SshCommandLine>(ssh_call_preview(tool, arguments)))
        return out;
    auto fields = json::tool_args_parse_text(arguments);
    if (!fields)
        return out;
    auto add = [&](std::string line) {
        for (const std::string& have : out)
            if (have == line)
                return;
        out.push_back(std::move(line));
    };
    if (auto jump = json::tool_arg_string(*fields, "jump"))
        if (auto destination = parse_ssh_destination(*jump)) {
            std::string line = "ssh";
            if (destination->port)
                line += " -p " + *destination->port;
            line += " " + destination->name;
            add(std::move(line));
        }
    if (tool != "ssh_run")
        return out;
    auto host = json::tool_arg_string(*fields, "host");
    auto command = json::tool_arg_string(*fields, "command");
    if (!host || !command)
        return out;
    auto options = ssh_common_options(*fields);
    const SshOptions* with_options = std::get_if<SshOptions>(&options);
    const std::string remote(text::trim_unicode_white_space(*command));
    std::string_view rest = *host;
    while (true) {
        const size_t comma = rest.find(',');
        std::string_view entry = rest.substr(0, comma);
        while (entry.starts_with(' '))
            entry.remove_prefix(1);
        while (entry.ends_with(' '))
            entry.remove_suffix(1);
        if (auto destination = parse_ssh_destination(entry)) {
            if (with_options) {
                std::string full;
                ssh_command_prefix(full, "ssh", "-p", destination->port, *with_options);
                add(full + " " + destination->name + " " + remote);
            }
            std::string short_form;
            ssh_command_prefix(short_form, "ssh", "-p", destination->port, SshOptions{});
            add(short_form + " " + destination->name + " " + remote);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// FIXME: the read-only judgement of a statement belongs to the command analysers; until they
// give it, no statement is judged read-only and no leading directory change is followed.
bool command_read_only(const PermitSession&, std::string_view, const std::filesystem::path&)
{
    return false;
}

std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view, const PermitSession&)
{
    return std::nullopt;
}

std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view, const std::filesystem::path&,
                                                      const std::optional<std::filesystem::path>&)
{
    return std::nullopt;
}

} // namespace quarnel::agent
