/*
 * Moves permission state in and out of a session: allowing answers go to a JSON file named after a
 * pid and come back through the matching reader, whose result is what the restore step takes. Both
 * ends apply the same name check before they touch the disk, and the reader deletes the file
 * whether or not it accepts it. Restored answers carry their origin, which later lets a change of
 * checker forget the checker's decisions and keep the person's. The writer of unchecked domains
 * stands apart: it edits one line of the rules file under a lock and leaves the other text as it
 * was.
 */
#include "agent/permissions/state_writers.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/model_slots.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/rules_writer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/open_file_facts.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr unsigned PRIVATE_DIR_MODE = 0700;
constexpr uint64_t UNCHECKED_LOCK_WAIT_SECONDS = 10;
// Equals 16,777,216 bytes. A file of exactly this size is still read, one byte more gives no
// answers; the limit also bounds the buffer that the reader sizes from the file.
constexpr size_t HANDOFF_MAX_BYTES = 16 * 1024 * 1024;

// Accepts the prefix followed by digits and nothing else, so the name can hold no slash or dot
// that would lead out of the state directory.
bool handoff_name_is_ours(std::string_view name)
{
    if (!name.starts_with(ANSWERS_HANDOFF_PREFIX))
        return false;
    const std::string_view digits = name.substr(ANSWERS_HANDOFF_PREFIX.size());
    // Ten digits hold the largest uint32_t, 4294967295. The empty test is needed because all_of is
    // true for an empty range and would let the bare prefix pass.
    return !digits.empty() && digits.size() <= 10 &&
           std::all_of(digits.begin(), digits.end(), text::is_ascii_digit);
}

// Reads one object of the array. Its members may come in any order, and one that is absent leaves
// its field empty or false.
json::JsonResult<void> read_answer(json::JsonReader& reader, std::vector<PermitAnswer>& into)
{
    PermitAnswer answer;
    bool has_tool = false;
    auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // Points at the field the key fills, so that the three text members share one read path;
        // it stays null for `person` and for unknown keys.
        std::string* text = nullptr;
        if (json::json_key_equals(key, "tool"))
            text = &answer.tool_name;
        else if (json::json_key_equals(key, "arguments"))
            text = &answer.arguments;
        else if (json::json_key_equals(key, "reason"))
            text = &answer.reason;
        if (text) {
            auto raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            *text = json::json_raw_text(*raw);
            has_tool = has_tool || text == &answer.tool_name;
            return {};
        }
        if (json::json_key_equals(key, "person")) {
            auto flag = json::json_read_bool(reader);
            if (!flag)
                return std::unexpected(flag.error());
            answer.by_person = *flag;
            return {};
        }
        // The value has to be consumed even when the key means nothing here, or the reader would
        // not stand at the next key.
        return json::json_skip_value(reader);
    });
    if (!read)
        return read;
    // An object without a `tool` member is dropped without an error, so the objects after it are
    // still read.
    if (has_tool)
        into.push_back(std::move(answer));
    return {};
}

std::vector<PermitAnswer> parse_handoff(std::string_view text)
{
    std::vector<PermitAnswer> answers;
    json::JsonReader reader(text);
    auto read = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!json::json_key_equals(key, "answers"))
            return json::json_skip_value(reader);
        if (auto begun = json::json_begin_array(reader); !begun)
            return begun;
        while (true) {
            auto more = json::json_array_has_next(reader);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return {};
            if (auto one = read_answer(reader, answers); !one)
                return one;
        }
    });
    // Answers parsed before the error go too: a file cut off after its second answer restores
    // none, not two.
    if (!read)
        return {}; // a damaged file carries nothing
    return answers;
}

} // namespace

std::vector<PermitAnswer> permit_answers_for_handoff(const PermitSession& session)
{
    std::vector<PermitAnswer> answers;
    // Refusals must be filtered here because PermitAnswer has no field for the outcome, and
    // restoring marks what it gets as allowed.
    for (const RememberedDecision& remembered : session.decisions)
        if (remembered.decision.allowed)
            answers.push_back({remembered.tool_name, remembered.arguments, remembered.decision.display,
                               remembered.decision.source == DecisionSource::Human});
    // The fixed reason is the mark by which permit_restore_answers tells a grant from a remembered
    // bash decision, so both functions must use the same text.
    for (const std::string& grant : session.allowed_kinds)
        answers.push_back({"bash", grant, std::string(KIND_ALLOWED_FOR_SESSION), true});
    return answers;
}

void permit_restore_answers(PermitSession& session, std::vector<PermitAnswer> answers)
{
    for (PermitAnswer& answer : answers) {
        if (answer.reason == KIND_ALLOWED_FOR_SESSION && answer.tool_name == "bash") {
            if (std::find(session.allowed_kinds.begin(), session.allowed_kinds.end(), answer.arguments) ==
                session.allowed_kinds.end())
                session.allowed_kinds.push_back(std::move(answer.arguments));
            continue;
        }
        // Makes room at the front so that the newest decisions survive: at the limit, restoring
        // three answers pushes out the three oldest.
        if (session.decisions.size() >= REMEMBERED_DECISIONS_MAX)
            session.decisions.pop_front();
        CallDecision decision;
        decision.display = std::move(answer.reason);
        decision.allowed = true;
        // The hand-off keeps only whether a person answered, so any other source comes back as
        // Judge and is forgotten when permit_apply_side_models sees a new checker.
        decision.source = answer.by_person ? DecisionSource::Human : DecisionSource::Judge;
        // Must come before the push_back, which moves the tool name and arguments away. The path
        // is worked out again because the hand-off does not carry it.
        std::optional<fs::path> location = permit_touched_path(session, answer.tool_name, answer.arguments);
        session.decisions.push_back(
            {std::move(answer.tool_name), std::move(answer.arguments), std::move(location), std::move(decision)});
    }
}

std::string permit_answers_handoff_name(uint32_t pid)
{
    return std::string(ANSWERS_HANDOFF_PREFIX) + std::to_string(pid);
}

Result<void> permit_answers_write_handoff(const fs::path& state_dir, std::string_view name,
                                          const std::vector<PermitAnswer>& answers)
{
    // Refused before the directory is created, since the name is later joined to a path whose file
    // is removed.
    if (!handoff_name_is_ours(name))
        return std::unexpected(Error::invalid("not a name of a permission hand-off file"));
    QUARNEL_TRY(platform::create_directories(state_dir, PRIVATE_DIR_MODE));
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "answers");
    json::jsonw_begin_array(writer);
    for (const PermitAnswer& answer : answers) {
        json::jsonw_begin_object(writer);
        json::jsonw_key(writer, "tool");
        json::jsonw_string(writer, answer.tool_name);
        json::jsonw_key(writer, "arguments");
        json::jsonw_string(writer, answer.arguments);
        json::jsonw_key(writer, "reason");
        json::jsonw_string(writer, answer.reason);
        json::jsonw_key(writer, "person");
        json::jsonw_bool(writer, answer.by_person);
        json::jsonw_end_object(writer);
    }
    json::jsonw_end_array(writer);
    json::jsonw_end_object(writer);
    const fs::path path = state_dir / std::string(name);
    (void)platform::remove_file(path); // a new file gets 0600, whatever the old one had
    return state::write_file_atomic(path, writer.buffer);
}

std::vector<PermitAnswer> permit_answers_read_handoff(const fs::path& state_dir, std::string_view name)
{
    if (!handoff_name_is_ours(name))
        return {};
    const fs::path path = state_dir / std::string(name);
    std::string text;
    bool ours = false;
    // A link is not followed, and the facts come from the open file instead of the path, so the
    // file that was checked is the one that is read even if the name is replaced meanwhile.
    if (auto file = platform::open_read_only_no_follow(path)) {
        const auto facts = platform::open_file_facts(*file);
        if (facts && facts->regular && facts->owned_by_us && facts->mode_bits == 0600 &&
            facts->size <= HANDOFF_MAX_BYTES) {
            // The wall clock may be set back between write and read, which makes the age negative.
            // Two seconds of that are accepted: -1 s and 59 s pass, -3 s and 60 s do not.
            const auto age = std::chrono::nanoseconds(platform::wall_clock_ns() - facts->modified_unix_ns);
            ours = age >= -std::chrono::seconds(2) && age < ANSWERS_HANDOFF_MAX_AGE;
            if (ours) {
                text.resize(size_t(facts->size));
                size_t got = 0;
                // One read may return fewer bytes than asked for. The loop stops at the size taken
                // earlier, on an error or at the end of the file, and the resize after it cuts the
                // zero bytes that were not filled.
                while (got < text.size()) {
                    auto read = platform::read_some(file->get(), std::span(text.data() + got, text.size() - got));
                    if (!read || *read == 0)
                        break;
                    got += *read;
                }
                text.resize(got);
            }
        }
    }
    (void)platform::remove_file(path); // read once: a second start finds nothing
    if (!ours)
        return {};
    return parse_handoff(text);
}

void permit_apply_side_models(PermitSession& session, const state::Settings& settings)
{
    ModelSlots& slots = session.model_slots;
    // Compared before the new checker is set below, while the slot still holds the old reference.
    // Decisions from the Judge source go; a person's answers stay.
    if (slots[ModelRole::Checker].reference != settings.checker)
        std::erase_if(session.decisions, [](const RememberedDecision& remembered) {
            return remembered.decision.source == DecisionSource::Judge;
        });
    model_slot_set_checker(slots, settings.checker);
    model_slots_publish(session);
    slots[ModelRole::Checker].effort = settings.checker_effort;
    model_slots_publish(session);
    model_slot_set_judge(slots, settings.judge);
    model_slots_publish(session);
    slots[ModelRole::Judge].effort = settings.judge_effort;
    model_slots_publish(session);
    model_slot_set_advisor(slots, settings.advisor);
    model_slots_publish(session);
    slots[ModelRole::Advisor].effort = settings.advisor_effort;
    model_slots_publish(session);
    model_slot_set_advisor_fallback(slots, settings.advisor_fallback);
    model_slots_publish(session);
}

void permit_set_asker(PermitSession& session, std::unique_ptr<PermissionAsker> asker)
{
    // Ownership moves into whichever slot is taken; with a shared slot the session's own asker is
    // left as it is.
    if (session.shared_asker) {
        permit_install_asker(*session.shared_asker, std::move(asker));
        return;
    }
    session.own_asker = std::move(asker);
}

Result<void> permit_write_unchecked(const fs::path& config_dir, const fs::path& project, CheckerDomainSet unchecked)
{
    if (!text::utf8_is_valid(project.string()))
        return std::unexpected(Error::invalid("the project's path is not UTF-8 and cannot name its section"));
    QUARNEL_TRY(platform::create_directories(config_dir, PRIVATE_DIR_MODE));
    // Held until the function returns, so that reading, editing and replacing form one step and
    // two writers for different projects do not lose each other's line.
    state::FileLock lock =
        QUARNEL_TRY(state::data_lock_acquire(config_dir, RULES_FILE_NAME, UNCHECKED_LOCK_WAIT_SECONDS));
    const fs::path path = config_dir / RULES_FILE_NAME;
    const std::string before = QUARNEL_TRY(rules_file_read_text(path));

    // The first `unchecked` item of the project's section, with its line break.
    std::optional<std::pair<size_t, size_t>> found;
    RulesReader reader{before};
    bool in_project = false;
    while (!found) {
        const RulesItem item = rules_file_next_item(reader);
        if (item.kind == RulesItemKind::End)
            break;
        if (item.kind == RulesItemKind::Header) {
            // Decided anew at each header: one without a project key, or for another project, ends
            // the section, and an `unchecked` item below it is left alone.
            in_project = item.project_key && project_section_matches(*item.project_key, project);
            continue;
        }
        if (!in_project || item.key != "unchecked" ||
            (item.kind != RulesItemKind::Array && item.kind != RulesItemKind::Str))
            continue;
        size_t end = reader.pos;
        // When the item does not already end with its line break, the range runs on to the next
        // one, so a trailing comment goes with the line. Without a further break it ends with the
        // text.
        if (!(end > reader.item_start && before[end - 1] == '\n')) {
            const size_t feed = before.find('\n', end);
            end = feed == std::string::npos ? before.size() : feed + 1;
        }
        found = std::make_pair(reader.item_start, end);
    }

    std::string entry;
    const std::vector<std::string_view> keys = checker_domain_keys_for_mask(unchecked);
    // An empty set leaves `entry` empty, which removes a line that was found and inserts nothing
    // otherwise.
    if (!keys.empty()) {
        entry = "unchecked = [";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0)
                entry += ", ";
            entry += toml_quote_string(keys[i]);
        }
        entry += "]\n";
    }
    std::string after = before;
    if (found) {
        // A last line without a break gets a replacement without one, so writing the same set
        // again can give the same text and skip the write.
        const bool ends_with_break = found->second > found->first && before[found->second - 1] == '\n';
        std::string replacement = entry;
        if (!ends_with_break)
            while (replacement.ends_with('\n'))
                replacement.pop_back();
        after.replace(found->first, found->second - found->first, replacement);
    } else if (!entry.empty()) {
        const SectionLocation location = rules_file_locate_section(after, project);
        rules_file_insert_line(after, entry, location.section_found, location.body_start, project);
    }
    // Also reached for an empty set when the project has no `unchecked` line, where neither branch
    // above ran.
    if (after == before)
        return {};
    return state::write_file_atomic(path, after);
}

} // namespace quarnel::agent
