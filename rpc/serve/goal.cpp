#include "rpc/serve/server.h"

#include "agent/goals/goal_text_rule.h"

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_BROKEN = "broken parameters";
constexpr std::string_view TEXT_NO_GOAL_TO_RESUME = "there is no goal to resume";
constexpr std::string_view STATUS_NONE = R"({"state":"none"})";

// The members of `session.goal`, each checked for its type as it is read.
struct GoalParams {
    std::optional<std::string> text;
    std::optional<std::string> check;
    std::optional<bool> audit;
    bool clear = false;
    std::optional<uint32_t> slice;
    std::optional<uint32_t> turns;
    bool resume = false;
    std::optional<uint32_t> minutes;
    // Not given, null (no final check), or a text.
    std::optional<std::optional<std::string>> final_check;
};

RpcError bad(std::string_view text) { return {RPC_BAD_PARAMS, std::string(text)}; }

std::expected<std::string, RpcError> read_text(json::JsonReader& reader, std::string_view error)
{
    if (reader.peek() != '"')
        return std::unexpected(bad(error));
    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(bad(TEXT_BROKEN));
    std::string text;
    if (!json::json_unescape_into(raw->bytes, text))
        return std::unexpected(bad(TEXT_BROKEN));
    return text;
}

std::expected<bool, RpcError> read_flag(json::JsonReader& reader, std::string_view error)
{
    const int first = reader.peek();
    if (first != 't' && first != 'f')
        return std::unexpected(bad(error));
    json::JsonResult<bool> flag = json::json_read_bool(reader);
    if (!flag)
        return std::unexpected(bad(error));
    return *flag;
}

std::expected<uint32_t, RpcError> read_count(json::JsonReader& reader, std::string_view error)
{
    const int first = reader.peek();
    if (first != '-' && (first < '0' || first > '9'))
        return std::unexpected(bad(error));
    std::optional<uint32_t> count = rpc_read_count(reader);
    if (!count)
        return std::unexpected(bad(error));
    return *count;
}

std::expected<GoalParams, RpcError> read_params(std::string_view params)
{
    GoalParams out;
    json::JsonReader reader(params);
    if (reader.peek() < 0)
        return out;
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::unexpected(bad(TEXT_BROKEN));
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(bad(TEXT_BROKEN));
        if (!*key)
            return out;
        const json::JsonRawStr& name = **key;
        const auto is = [&name](std::string_view word) { return json::json_key_equals(name, word); };
        std::optional<RpcError> error;
        const auto take = [&error](auto read, auto& into) {
            auto value = read;
            if (!value)
                error = value.error();
            else
                into = *value;
        };
        if (is("text")) {
            take(read_text(reader, "`text` is a string"), out.text);
        } else if (is("check")) {
            take(read_text(reader, "`check` is a string"), out.check);
        } else if (is("audit")) {
            take(read_flag(reader, "`audit` is true or false"), out.audit);
        } else if (is("clear")) {
            take(read_flag(reader, "`clear` is true or false"), out.clear);
        } else if (is("slice")) {
            take(read_count(reader, "`slice` is a count"), out.slice);
        } else if (is("turns")) {
            take(read_count(reader, "`turns` is a count"), out.turns);
        } else if (is("resume")) {
            take(read_flag(reader, "`resume` is true or false"), out.resume);
        } else if (is("minutes")) {
            take(read_count(reader, "`minutes` is a count"), out.minutes);
        } else if (is("final_check")) {
            if (reader.peek() == 'n') {
                if (!json::json_read_null(reader))
                    return std::unexpected(bad("`final_check` is a string or null"));
                out.final_check = std::optional<std::string>();
            } else {
                std::expected<std::string, RpcError> text = read_text(reader, "`final_check` is a string or null");
                if (!text)
                    return std::unexpected(text.error());
                out.final_check = std::optional<std::string>(std::move(*text));
            }
        } else if (!json::json_skip_value(reader)) {
            return std::unexpected(bad(TEXT_BROKEN));
        }
        if (error)
            return std::unexpected(std::move(*error));
    }
}

} // namespace

RpcMethodResult rpc_session_goal(RpcServer& server, std::string_view params)
{
    std::expected<GoalParams, RpcError> read = read_params(params);
    if (!read)
        return std::unexpected(read.error());
    if (read->clear) {
        server.goal.reset();
        return std::string(STATUS_NONE);
    }
    if (!read->text) {
        if (!read->resume || !server.goal) {
            if (read->resume)
                return std::unexpected(RpcError{RPC_REFUSED, std::string(TEXT_NO_GOAL_TO_RESUME)});
            return std::string(STATUS_NONE);
        }
        return std::unexpected(RpcError{RPC_REFUSED, Error::not_available("standing goals").message()});
    }
    if (Result<std::string> checked = agent::validate_goal_text(*read->text); !checked)
        return std::unexpected(bad(checked.error().message()));
    // The goal engine that runs a goal's turns and weighs them is not part of the program yet.
    return std::unexpected(RpcError{RPC_REFUSED, Error::not_available("standing goals").message()});
}

} // namespace quarnel::rpc
