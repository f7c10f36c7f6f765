// agent/skills/catalog.cpp: names, sources, the base address, one GET and the bundle.
#include "agent/skills/catalog.h"

#include "json/text.h"
#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "ai/http/url_check.h"
#include "json/reader.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>

namespace quarnel::agent {

namespace {

constexpr auto GET_TIMEOUT = std::chrono::seconds(30);

// For sentences that carry both languages in the code instead of going through `state::ui_text`.
// The language is asked at each call, so a change applies to the next message.
std::string twin(std::string_view english, std::string_view russian)
{
    return std::string(state::lang_translates_now() ? russian : english);
}

Error catalog_error(std::string text) { return Error(ErrorKind::Io, std::move(text)); }

// One text for every way a bundle can be unusable, whether broken JSON, wrong types, too many
// files or no SKILL.md.
Error bundle_invalid()
{
    return catalog_error(std::string(SKILLS_CATALOG_NAME) +
                         twin(" returned an invalid or incomplete bundle; request a full bundle with SKILL.md",
                              " вернул неверный или неполный пакет; запросите полный пакет с SKILL.md"));
}

bool skill_name_byte(char c)
{
    // Explicit ASCII ranges keep the answer independent of the locale. "/", "%", "?" and spaces
    // are excluded, which lets `skills_catalog_fetch_bundle` put names into the address without
    // escaping.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// One element of "files": its path and content, each a string given once.
json::JsonResult<std::optional<SkillBundleFile>> bundle_file_read(json::JsonReader& reader)
{
    // An empty optional also means "not seen yet", so a repeated key is noticed. "content" and
    // "contents" share one slot, and an element with both is refused.
    std::optional<std::string> path;
    std::optional<std::string> content;
    bool bad = false;
    json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const bool is_path = json::json_key_equals(key, "path");
        const bool is_content = json::json_key_equals(key, "content") || json::json_key_equals(key, "contents");
        if (!is_path && !is_content)
            return json::json_skip_value(reader);
        std::optional<std::string>& slot = is_path ? path : content;
        if (slot || reader.peek() != '"') {
            // A wrong member only sets the flag and its value is skipped, which keeps the reader
            // in step with the text. An error is returned only when the JSON itself cannot be
            // read.
            bad = true;
            return json::json_skip_value(reader);
        }
        auto text = json::json_read_owned_string(reader);
        if (!text)
            return std::unexpected(text.error());
        slot = std::move(*text);
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    // An empty content is a legitimate empty file, but an empty path names nothing. The empty
    // optional tells the caller that the JSON was readable and the element was not usable.
    if (bad || !path || !content || path->empty())
        return std::optional<SkillBundleFile>();
    return std::optional<SkillBundleFile>(SkillBundleFile{std::move(*path), std::move(*content)});
}

} // namespace

bool skill_name_valid(std::string_view name)
{
    // A dot may stand inside a name but not at either end: "v1.2" passes, while ".", "..", ".git"
    // and "v1." fail.
    if (name.empty() || name.size() > SKILL_NAME_MAX_BYTES || name.front() == '.' || name.back() == '.')
        return false;
    for (char c : name)
        if (!skill_name_byte(c))
            return false;
    return true;
}

Result<SkillSource> skill_source_parse(std::string_view text)
{
    // Splits at the first slash only. "a/b/c" becomes owner "a" and repo "b/c", which the name
    // check then refuses for its slash; "a/" fails for its empty repo.
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::unexpected(Error::invalid("`" + std::string(text) + "`: " +
                                              state::ui_text("source must be `owner/repo`")));
    SkillSource source{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
    if (!skill_name_valid(source.owner) || !skill_name_valid(source.repo))
        return std::unexpected(Error::invalid("`" + std::string(text) + "`: " +
                                              state::ui_text("invalid repository source")));
    return source;
}

bool skill_source_valid(std::string_view text)
{
    // Caps the length of the whole text, which `skill_source_parse` does not do; the parse limits
    // only the two names.
    return text.size() <= SKILL_SOURCE_MAX_BYTES && skill_source_parse(text).has_value();
}

Result<std::string> skills_catalog_base_url(const std::optional<std::string>& override_url)
{
    // An override that is present but empty does not fall back to the default address; it is
    // refused below.
    std::string_view address = override_url ? std::string_view(*override_url) : SKILLS_CATALOG_BASE;
    // The download path is appended with its own leading slash, so trailing ones would be doubled.
    while (address.ends_with('/'))
        address.remove_suffix(1);
    // Trimming serves only the test for blankness; an accepted address is returned with nothing
    // but its trailing slashes removed.
    if (!text::trim_unicode_white_space(address).empty() && ai::http::url_is_secure_or_loopback(address))
        return std::string(address);
    // The message shows the address as it was given, trailing slashes included, so the person
    // recognises the setting.
    const std::string_view shown =
        text::trim_unicode_white_space(override_url ? std::string_view(*override_url) : SKILLS_CATALOG_BASE);
    return std::unexpected(Error::invalid(std::string(shown) + ": " +
                                          state::ui_text("https only (or localhost)")));
}

Result<std::string> skills_catalog_get(std::string_view url)
{
    auto client = ai::http::http_client_new(url);
    if (!client)
        return std::unexpected(catalog_error(std::string(url) + ": " + ai::http::describe_provider_error(client.error())));
    const ai::http::HeaderList headers = {{"accept", "application/json, text/plain, */*"}};
    // The request carries a cap on the answer's size and the 30-second limit.
    auto answer = ai::http::http_request(*client, {"GET", headers, "", SKILLS_CATALOG_ANSWER_MAX}, GET_TIMEOUT);
    if (!answer)
        return std::unexpected(catalog_error(std::string(SKILLS_CATALOG_NAME) + " (" + std::string(url) +
                                             "): " + ai::http::describe_provider_error(answer.error())));
    if (answer->status >= 200 && answer->status <= 299) {
        // Checked before the body is handed on, so the callers can parse it and show its texts as
        // UTF-8.
        if (!text::utf8_is_valid(answer->body))
            return std::unexpected(catalog_error(std::string(SKILLS_CATALOG_NAME) +
                                                 twin(" returned invalid UTF-8", " вернул неверный UTF-8")));
        return std::move(answer->body);
    }
    // Status 429 means too many requests, where waiting helps, so it gets its own advice instead
    // of the bare number below.
    if (answer->status == 429)
        return std::unexpected(catalog_error(
            std::string(SKILLS_CATALOG_NAME) + " " +
            state::ui_text("is rate limiting: try again in a moment")));
    return std::unexpected(catalog_error(std::string(SKILLS_CATALOG_NAME) +
                                         " " + state::ui_text("answered") + " " +
                                         std::to_string(answer->status)));
}

// All or nothing: a single unusable element refuses the bundle, so a caller never receives part of
// a skill. Unknown members are skipped at both levels.
Result<std::vector<SkillBundleFile>> skills_catalog_bundle_parse(std::string_view body)
{
    json::JsonReader reader(body);
    if (reader.peek() != '{')
        return std::unexpected(bundle_invalid());
    std::optional<std::vector<SkillBundleFile>> files;
    bool bad = false;
    json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "files"))
            return json::json_skip_value(reader);
        // A second "files" member or one that is not an array marks the bundle as bad, and the
        // walk goes on past it.
        if (files || reader.peek() != '[') {
            bad = true;
            return json::json_skip_value(reader);
        }
        // Must come before the walk, since the callback uses `files`. An empty array thus counts
        // as given and fails later for want of a SKILL.md.
        files.emplace();
        return json::json_each_element(reader, [&]() -> json::JsonResult<void> {
            // Files beyond the maximum refuse the bundle instead of being cut off silently.
            if (reader.peek() != '{' || files->size() >= SKILL_BUNDLE_MAX_FILES) {
                bad = true;
                return json::json_skip_value(reader);
            }
            auto file = bundle_file_read(reader);
            if (!file)
                return std::unexpected(file.error());
            if (!*file)
                bad = true;
            else
                files->push_back(std::move(**file));
            return {};
        });
    });
    // Only white space may follow the object; any other trailing text fails the `at_end` test.
    reader.skip_whitespace();
    if (!walked || bad || !files || !reader.at_end())
        return std::unexpected(bundle_invalid());
    bool has_skill_md = false;
    for (const SkillBundleFile& file : *files)
        if (file.path == "SKILL.md" && !text::trim_unicode_white_space(file.content).empty())
            has_skill_md = true;
    if (!has_skill_md)
        return std::unexpected(bundle_invalid());
    return std::move(*files);
}

// Checks both names before anything is sent, downloads, then parses. `base` should come from
// `skills_catalog_base_url`, which has removed the trailing slash and checked the scheme. Nothing
// is written to disk here.
Result<std::vector<SkillBundleFile>> skills_catalog_fetch_bundle(std::string_view base, std::string_view source,
                                                                  std::string_view skill)
{
    const SkillSource parsed = QUARNEL_TRY(skill_source_parse(source));
    if (!skill_name_valid(skill))
        return std::unexpected(Error::invalid(
            state::fill_placeholders(twin("`{}` is not a skill's name", "`{}`: неверное имя навыка"), {skill})));
    auto body = skills_catalog_get(std::string(base) + "/api/download/" + parsed.owner + "/" + parsed.repo + "/" +
                                   std::string(skill));
    // A failed download keeps its cause at the front of a longer message; an invalid bundle
    // returns with the parser's own text.
    if (!body)
        return std::unexpected(catalog_error(state::fill_placeholders(
            twin("{}; full skill bundle unavailable. Retry later; no files were installed.",
                 "{}; полный пакет навыка недоступен. Повторите позже; файлы не установлены."),
            {body.error().message()})));
    return skills_catalog_bundle_parse(*body);
}

} // namespace quarnel::agent
