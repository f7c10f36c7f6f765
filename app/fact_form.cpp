/*
 * Builds the one-line fields of a fact form, takes typed characters into them and turns the
 * finished form into a save request. A form starts empty or from a stored fact, and both ways pass
 * their text through the same field cleaning. The old key, old scope and revision read are set
 * when the form opens and kept apart from the editable fields, so the save can still name the fact
 * it began from after the person changes its key or scope.
 */
#include "app/fact_form.h"

#include <string>
#include <vector>

#include "agent/memory/stores.h"
#include "app/app_state.h"
#include "app/memory_views.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

// Covers the control ranges below 0x20 and from 0x7F to 0x9F, so a tab or line break counts too.
bool form_is_control(char32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F); }

agent::MemoryScope form_scope_of(bool global) { return global ? agent::MemoryScope::Global : agent::MemoryScope::Project; }

} // namespace

FormTextField form_text_field_new(size_t limit, std::string_view initial)
{
    const text::MaybeOwnedText safe = text::display_safe_text(initial);
    const std::string_view shown = safe.view();
    FormTextField field;
    field.limit = limit;
    for (size_t at = 0; at < shown.size();) {
        const text::Utf8Step step = text::utf8_decode_at(shown, at);
        // A step of length zero still moves on by one byte, or the loop would never end. Bytes
        // that don't decode are copied as they stand.
        const size_t length = step.length == 0 ? 1 : step.length;
        if (step.valid && form_is_control(step.code_point))
            field.text += ' ';
        else
            field.text.append(shown.substr(at, length));
        at += length;
    }
    field.cursor = field.text.size();
    return field;
}

bool form_text_field_insert(FormTextField& field, char32_t code_point)
{
    // The limit counts characters while the cursor is a byte offset: typing "é" adds one to the
    // count and moves the cursor by two. A field that opened over its limit takes nothing until it
    // is shortened.
    if (form_is_control(code_point) || text::utf8_char_count(field.text) >= field.limit)
        return false;
    std::string encoded;
    text::utf8_push(encoded, code_point);
    field.text.insert(field.cursor, encoded);
    field.cursor += encoded.size();
    return true;
}

FactForm fact_form_new(bool global)
{
    FactForm form;
    form.key = form_text_field_new(FACT_FORM_KEY_LIMIT, "");
    form.text = form_text_field_new(FACT_FORM_TEXT_LIMIT, "");
    form.source = form_text_field_new(FACT_FORM_SOURCE_LIMIT, "person");
    form.title = "memory \xC2\xB7 a new fact";
    form.global = global;
    form.old_global = global;
    form.focus = FactFormFocus::Key;
    return form;
}

FactForm fact_form_from_fact(bool global, std::string_view key, uint32_t revision, std::string_view text,
                             std::string_view source)
{
    FactForm form;
    form.key = form_text_field_new(FACT_FORM_KEY_LIMIT, key);
    form.text = form_text_field_new(FACT_FORM_TEXT_LIMIT, text::join_unicode_words(text));
    form.source = form_text_field_new(FACT_FORM_SOURCE_LIMIT, source);
    form.title = "memory \xC2\xB7 edit " + std::string(text::display_safe_text(key).view()) + " (revision " +
                 std::to_string(revision) + ")";
    // The key is kept here exactly as stored, since the field's copy may have been altered for
    // display and would then no longer match the store.
    form.old_key = std::string(key);
    form.old_global = global;
    form.revision_read = revision;
    form.global = global;
    form.focus = FactFormFocus::Text;
    return form;
}

FactForm fact_form_edit(AppState& state, size_t row)
{
    // The window must be open and the row within its list; neither is checked here.
    const MemoryWindowRow& shown = state.memory_window->rows[row];
    if (agent::SessionMemory* memory = session_memory(state))
        for (const agent::MemoryFact& fact : agent::memory_facts_live_sorted(memory->stores))
            if (fact.scope == form_scope_of(shown.global) && fact.key == shown.key)
                return fact_form_from_fact(shown.global, fact.key, fact.revision, fact.text, fact.source);
    return fact_form_from_fact(shown.global, shown.key, shown.rev, shown.line, "");
}

agent::MemorySaveRequest memory_form_request_build(const FactForm& form)
{
    agent::MemorySaveRequest request;
    request.key = std::string(text::trim_unicode_white_space(form.key.text));
    request.text = std::string(text::trim_unicode_white_space(form.text.text));
    request.source = std::string(text::trim_unicode_white_space(form.source.text));
    // A new fact has no old key and so sends no prior identity. When the scope was switched, prior
    // keeps the old one and target the new.
    if (form.old_key)
        request.prior = agent::MemoryPriorIdentity{*form.old_key, form_scope_of(form.old_global), form.revision_read};
    // The guard tells "no overwrite" from "overwrite revision 0": an overwrite of 7 gives 1 and 7,
    // none gives 0 and 0.
    request.guard = form.overwrite ? 1 : 0;
    request.guard_revision = form.overwrite.value_or(0);
    request.target = form_scope_of(form.global);
    return request;
}

} // namespace quarnel::app
