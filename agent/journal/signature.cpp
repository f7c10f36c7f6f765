#include "agent/journal/signature.h"

#include "platform/error.h"

namespace quarnel::agent {

namespace {

constexpr std::string_view SUBJECT_WORDS[] = {"turn", "fold", "advisor", "task"};

void member_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void member_u64_nonzero(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    if (value != 0)
        member_u64(w, key, value);
}

} // namespace

void write_usage_object(const ai::Usage& usage, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    member_u64(w, "in", usage.input);
    member_u64(w, "out", usage.output);
    member_u64_nonzero(w, "cr", usage.cache_read);
    member_u64_nonzero(w, "cw", usage.cache_write);
    member_u64_nonzero(w, "ws", usage.web_search_requests);
    if (usage.cost)
        member_u64(w, "cost", *usage.cost);
    if (usage.cost_partial || (usage.web_search_requests != 0 && !usage.cost)) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
    }
    json::jsonw_end_object(w);
}

void write_usage_json(const TurnSignature& s, json::JsonWriter& w)
{
    json::jsonw_key(w, "of");
    json::jsonw_string(w, SUBJECT_WORDS[static_cast<size_t>(s.subject)]);
    if (s.subject == SignatureSubject::Task) {
        json::jsonw_key(w, "id");
        json::jsonw_string_bytes(w, s.task_id);
    }
    json::jsonw_key(w, "by");
    json::jsonw_begin_array(w);
    for (const SignatureModel& m : s.models) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "model");
        json::jsonw_string_bytes(w, m.model);
        if (m.fallback) {
            json::jsonw_key(w, "fallback");
            json::jsonw_bool(w, true);
        }
        if (m.limits) {
            json::jsonw_key(w, "limits");
            json::jsonw_bool(w, true);
        }
        if (m.effort) {
            json::jsonw_key(w, "effort");
            json::jsonw_string(w, ai::effort_word(*m.effort));
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    member_u64(w, "ms", s.duration_ms);
    member_u64(w, "input", s.input);
    member_u64(w, "output", s.output);
    member_u64_nonzero(w, "thinking", s.thinking);
    if (s.request) {
        json::jsonw_key(w, "request");
        write_usage_object(*s.request, w);
    }
    if (s.cost)
        member_u64(w, "cost", *s.cost);
    if (s.cost_partial) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
    }
    if (!s.about.empty()) {
        json::jsonw_key(w, "about");
        json::jsonw_string_bytes(w, s.about);
    }
    if (s.stop) {
        json::jsonw_key(w, "stop");
        json::jsonw_string(w, ai::stop_reason_word(*s.stop));
    }
    member_u64_nonzero(w, "requests", s.requests);
    member_u64_nonzero(w, "cache_read", s.cache_read);
    member_u64_nonzero(w, "cache_write", s.cache_write);
    member_u64_nonzero(w, "wait_ms", s.wait_ms);
    member_u64_nonzero(w, "cleared_uses", s.cleared_uses);
    member_u64_nonzero(w, "cleared_tokens", s.cleared_tokens);
    member_u64_nonzero(w, "cleared_calls", s.cleared_calls);
    if (!s.calls.empty()) {
        json::jsonw_key(w, "calls");
        json::jsonw_begin_object(w);
        for (const auto& [name, count] : s.calls)
            member_u64(w, name, count);
        json::jsonw_end_object(w);
    }
    member_u64_nonzero(w, "edits", s.edits);
    member_u64_nonzero(w, "refused", s.refused);
}

namespace {

json::JsonResult<uint64_t> signature_read_u64(json::JsonReader& reader)
{
    const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
    if (value < 0)
        return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidNumber, reader.position()});
    return static_cast<uint64_t>(value);
}

json::JsonResult<std::string> signature_read_text(json::JsonReader& reader)
{
    const json::JsonRawStr raw = QUARNEL_TRY(json::json_read_string(reader));
    std::string out;
    QUARNEL_TRY(json::json_unescape_into(raw.bytes, out));
    return out;
}

json::JsonResult<ai::Usage> read_usage_object(json::JsonReader& reader)
{
    ai::Usage usage;
    QUARNEL_TRY(json::json_begin_object(reader));
    while (true) {
        const auto key = QUARNEL_TRY(json::json_next_key(reader));
        if (!key)
            return usage;
        const std::string_view k = key->bytes;
        if (k == "in") usage.input = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "out") usage.output = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "cr") usage.cache_read = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "cw") usage.cache_write = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "ws") usage.web_search_requests = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "cost") usage.cost = QUARNEL_TRY(signature_read_u64(reader));
        else if (k == "cost_partial") usage.cost_partial = QUARNEL_TRY(json::json_read_bool(reader));
        else QUARNEL_TRY(json::json_skip_value(reader));
    }
}

json::JsonResult<std::vector<SignatureModel>> signature_read_models(json::JsonReader& reader)
{
    std::vector<SignatureModel> models;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        SignatureModel model;
        QUARNEL_TRY(json::json_begin_object(reader));
        while (const auto key = QUARNEL_TRY(json::json_next_key(reader))) {
            const std::string_view k = key->bytes;
            if (k == "model") model.model = QUARNEL_TRY(signature_read_text(reader));
            else if (k == "fallback") model.fallback = QUARNEL_TRY(json::json_read_bool(reader));
            else if (k == "limits") model.limits = QUARNEL_TRY(json::json_read_bool(reader));
            else if (k == "effort") model.effort = ai::effort_parse_word(QUARNEL_TRY(signature_read_text(reader)));
            else QUARNEL_TRY(json::json_skip_value(reader));
        }
        models.push_back(std::move(model));
    }
    return models;
}

json::JsonResult<std::vector<std::pair<std::string, uint64_t>>> read_calls(json::JsonReader& reader)
{
    std::vector<std::pair<std::string, uint64_t>> calls;
    QUARNEL_TRY(json::json_begin_object(reader));
    while (const auto key = QUARNEL_TRY(json::json_next_key(reader))) {
        std::string name;
        QUARNEL_TRY(json::json_unescape_into(key->bytes, name));
        calls.emplace_back(std::move(name), QUARNEL_TRY(signature_read_u64(reader)));
    }
    return calls;
}

} // namespace

json::JsonResult<void> journal_signature_field_read(TurnSignature& s, const json::JsonRawStr& key,
                                                    json::JsonReader& reader)
{
    const std::string_view k = key.bytes;
    if (k == "of") {
        const std::string word = QUARNEL_TRY(signature_read_text(reader));
        for (size_t i = 0; i < std::size(SUBJECT_WORDS); ++i)
            if (SUBJECT_WORDS[i] == word)
                s.subject = static_cast<SignatureSubject>(i);
    } else if (k == "id") s.task_id = QUARNEL_TRY(signature_read_text(reader));
    else if (k == "by") s.models = QUARNEL_TRY(signature_read_models(reader));
    else if (k == "ms") s.duration_ms = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "input") s.input = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "output") s.output = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "thinking") s.thinking = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "request") s.request = QUARNEL_TRY(read_usage_object(reader));
    else if (k == "cost") s.cost = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cost_partial") s.cost_partial = QUARNEL_TRY(json::json_read_bool(reader));
    else if (k == "about") s.about = QUARNEL_TRY(signature_read_text(reader));
    else if (k == "stop") s.stop = ai::stop_reason_parse_journal(QUARNEL_TRY(signature_read_text(reader)));
    else if (k == "requests") s.requests = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cache_read") s.cache_read = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cache_write") s.cache_write = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "wait_ms") s.wait_ms = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cleared_uses") s.cleared_uses = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cleared_tokens") s.cleared_tokens = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "cleared_calls") s.cleared_calls = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "calls") s.calls = QUARNEL_TRY(read_calls(reader));
    else if (k == "edits") s.edits = QUARNEL_TRY(signature_read_u64(reader));
    else if (k == "refused") s.refused = QUARNEL_TRY(signature_read_u64(reader));
    else QUARNEL_TRY(json::json_skip_value(reader));
    return {};
}

} // namespace quarnel::agent
