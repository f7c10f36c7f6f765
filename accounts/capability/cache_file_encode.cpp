// accounts/capability/cache_file_encode.cpp: writes a store as version 5 of capabilities.bin. Besides
// the store rules it refuses what the reader would not take back (an all-zero identity, a long
// or malformed text, a kind byte out of range), so a write never leaves a file that later
// reads as damaged and blocks every writer.
#include "accounts/capability/cache_file.h"

#include "accounts/capability/validate.h"
#include "text/utf8.h"

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

// Writes a CapabilityStore as the bytes that capability_cache_decode reads.
// capability_store_encode validates the store, writes the header and passes one Encoder through
// the write_ functions, which append fields in exactly the order the reader takes them. A value
// the reader would refuse sets a fault that is never cleared, and writing simply goes on, so the
// output has no worth until ok() has been asked at the end. A change to a field here needs the
// same change in the matching read_ function, and files already written keep the old layout under
// their version number.
class Encoder {
public:
    bool ok() const { return !m_fault; }
    // Moves the buffer out, so it must be the last call, after ok() and size().
    std::string take() { return std::move(m_out); }
    size_t size() const { return m_out.size(); }

    void byte(uint8_t value) { m_out.push_back(static_cast<char>(value)); }
    // The byte is written even when it is too large. The fault alone makes the encoder refuse the
    // result.
    void byte_upto(uint8_t value, uint8_t max)
    {
        if (value > max)
            m_fault = true;
        byte(value);
    }
    void boolean(bool value) { byte(value ? 1 : 0); }
    void u32(uint32_t value) { little_endian(value, 4); }
    void u64(uint64_t value) { little_endian(value, 8); }
    // Adds no length, so it fits only bytes whose size the reader knows already: the magic, or a
    // text after its length.
    void raw(std::string_view bytes) { m_out.append(bytes); }

    void text(std::string_view value)
    {
        // The same two rules as in the reader's text(): at most 4096 bytes, counted as bytes and
        // not characters, and valid UTF-8. An empty text passes and is written as a length of 0.
        if (value.size() > CAPABILITY_CACHE_TEXT_MAX || !text::utf8_is_valid(value))
            m_fault = true;
        u64(value.size());
        raw(value);
    }

    // Written without a length because the size is fixed by the type. The zero test runs along
    // with the writing, and one byte other than zero is enough to pass.
    void identity(const cap::ConnectionIdentityBytes& value)
    {
        bool zero = true;
        for (uint8_t b : value) {
            byte(b);
            zero = zero && b == 0;
        }
        if (zero)
            m_fault = true;
    }

    template <class T, class WriteItem>
    void list(const std::vector<T>& items, WriteItem write_item)
    {
        // The reader faults on a longer list, so one over the limit must not be written. The items
        // are still appended, but the result is dropped.
        if (items.size() > cap::CAPABILITY_LIST_MAX)
            m_fault = true;
        u64(items.size());
        for (const auto& item : items)
            write_item(item);
    }

private:
    void little_endian(uint64_t value, size_t width)
    {
        // Lowest byte first: 300 with a width of 4 becomes 2C 01 00 00. Shifting the value instead
        // of copying its memory gives the same file on machines of either byte order.
        for (size_t i = 0; i < width; ++i)
            byte(static_cast<uint8_t>(value >> (8 * i)));
    }

    std::string m_out;
    bool m_fault = false;
};

// The tags 0, 1 and 2 must stay equal to the reader's TAG_UNKNOWN, TAG_UNSUPPORTED and TAG_KNOWN.
// A value held by a fact that is not Known is not written, so it does not survive a round trip.
template <class T, class WriteValue>
void write_three_state(Encoder& out, const cap::FactValue<T>& fact, WriteValue write_value)
{
    using State = typename cap::FactValue<T>::State;
    switch (fact.state) {
    case State::Unknown:
        out.byte(0);
        break;
    case State::Unsupported:
        out.byte(1);
        break;
    case State::Known:
        out.byte(2);
        write_value(fact.value);
        break;
    }
}

// Tag 2 stands for Fixed and 3 for Controllable, and both are followed by the payload. In the
// other two states the payload is left out.
template <class T, class WriteValue>
void write_control(Encoder& out, const cap::Control<T>& control, WriteValue write_value)
{
    switch (control.state) {
    case cap::ControlState::Unknown:
        out.byte(0);
        break;
    case cap::ControlState::Unsupported:
        out.byte(1);
        break;
    case cap::ControlState::Fixed:
        out.byte(2);
        write_value(control.payload);
        break;
    case cap::ControlState::Controllable:
        out.byte(3);
        write_value(control.payload);
        break;
    }
}

void write_limit(Encoder& out, const cap::TokenLimit& limit)
{
    write_three_state(out, limit, [&](uint64_t v) { out.u64(v); });
}

void write_default_word(Encoder& out, const cap::DefaultWord& word)
{
    write_three_state(out, word, [&](const std::string& v) { out.text(v); });
}

void write_range(Encoder& out, const cap::ControlRange& range)
{
    write_control(out, range, [&](const cap::BudgetRange& r) {
        out.u64(r.minimum);
        out.u64(r.maximum);
    });
}

// Every fact writes at least its tag byte, even when unknown, because the reader finds a field by
// its position alone. Leaving an unknown one out would shift all that follow.
void write_facts(Encoder& out, const cap::NativeFacts& facts)
{
    write_limit(out, facts.input_limit);
    write_limit(out, facts.context_window);
    write_limit(out, facts.output_limit);
    write_three_state(out, facts.budget_accounting, [&](bool v) { out.boolean(v); });
    write_limit(out, facts.answer_limit);
    // The outer tag says whether there is a continuation at all. Inside it rounds and tokens have
    // tags of their own, so either can be unknown while the other is known.
    write_three_state(out, facts.continuation, [&](const cap::ContinuationLimit& c) {
        write_three_state(out, c.rounds, [&](uint32_t v) { out.u32(v); });
        write_limit(out, c.tokens);
    });
    write_range(out, facts.output_control);
    write_control(out, facts.thinking_modes, [&](const std::vector<cap::ThinkingMode>& modes) {
        out.list(modes, [&](const cap::ThinkingMode& mode) {
            out.byte_upto(static_cast<uint8_t>(mode.kind), 3);
            // The condition must be the same as in read_thinking_mode, or the reader would look
            // for a text that is not there.
            if (mode.kind == cap::ThinkingMode::Kind::Native)
                out.text(mode.word);
        });
    });
    write_control(out, facts.efforts, [&](const cap::EffortOptions& options) {
        out.list(options.names, [&](const std::string& name) { out.text(name); });
        write_default_word(out, options.default_effort);
    });
    write_range(out, facts.budget_control);
    // Five states are folded into a three-state tag and a second byte. Omit, DisabledMode and Word
    // share the tag 2 and differ in the byte after it, so Word is 2, 2 and then the text.
    switch (facts.off_value.state) {
    case cap::OffValue::State::Unknown:
        out.byte(0);
        break;
    case cap::OffValue::State::Unsupported:
        out.byte(1);
        break;
    case cap::OffValue::State::Omit:
        out.byte(2);
        out.byte(0);
        break;
    case cap::OffValue::State::DisabledMode:
        out.byte(2);
        out.byte(1);
        break;
    case cap::OffValue::State::Word:
        out.byte(2);
        out.byte(2);
        out.text(facts.off_value.word);
        break;
    }
    write_control(out, facts.verbosity, [&](const cap::DefaultWord& word) { write_default_word(out, word); });
}

void write_scope(Encoder& out, const cap::CapabilityScope& scope)
{
    out.text(scope.provider);
    out.identity(scope.identity_a);
    // The bounds of the enum bytes here and below are those of read_scope. A value above them
    // would make the whole file read as damaged, so it is stopped before it is written.
    out.byte_upto(static_cast<uint8_t>(scope.protocol), 9);
    out.identity(scope.identity_b);
    out.byte_upto(static_cast<uint8_t>(scope.auth), 2);
    out.text(scope.model);
    out.byte_upto(static_cast<uint8_t>(scope.credential_mode), 2);
    out.identity(scope.identity_c);
    out.list(scope.attributes, [&](const std::string& a) { out.text(a); });
    out.list(scope.extra_attributes, [&](const std::string& a) { out.text(a); });
}

void write_source(Encoder& out, const cap::DeclarationSource& source)
{
    out.byte_upto(static_cast<uint8_t>(source.kind), 3);
    // A feed_id set on a source of another kind is not written and comes back empty.
    if (source.kind == cap::DeclarationSource::Kind::Feed)
        out.text(source.feed_id);
}

void write_provenance(Encoder& out, const cap::CapabilityProvenance& entry)
{
    write_source(out, entry.source);
    out.u64(entry.revision);
    // The kind comes before its detail, since the reader needs it to know whether a document byte,
    // a text or nothing follows.
    out.byte_upto(static_cast<uint8_t>(entry.origin.kind), 3);
    if (entry.origin.kind == cap::ProvenanceOrigin::Kind::Native)
        out.byte_upto(entry.origin.document, cap::CATALOG_DOCUMENT_KIND_MAX);
    else if (entry.origin.kind == cap::ProvenanceOrigin::Kind::Feed)
        out.text(entry.origin.feed_id);
    out.u64(entry.fetched_at);
    out.byte_upto(entry.confirmation, 2);
    write_facts(out, entry.facts);
    write_default_word(out, entry.native_default);
    out.list(entry.endpoints, [&](const cap::EndpointDeclaration& endpoint) {
        out.text(endpoint.label);
        write_facts(out, endpoint.facts);
        write_default_word(out, endpoint.native_default);
    });
    // The presence byte is written in both cases; the facts follow it only when there are some.
    out.boolean(entry.top_provider.has_value());
    if (entry.top_provider)
        write_facts(out, *entry.top_provider);
    out.list(entry.diagnostics, [&](const std::string& d) { out.text(d); });
}

void write_record(Encoder& out, const cap::CapabilityRecord& record)
{
    out.u32(record.schema);
    write_scope(out, record.scope);
    out.u64(record.clock);
    out.list(record.declarations, [&](const cap::CapabilityDeclaration& declaration) {
        write_source(out, declaration.source);
        out.u64(declaration.revision);
        write_facts(out, declaration.facts);
    });
    out.list(record.observations, [&](const cap::CapabilityObservation& observation) {
        out.u64(observation.observed_clock);
        out.u64(observation.revision);
        out.byte_upto(static_cast<uint8_t>(observation.kind), 3);
        // Only the field that belongs to the kind is stored: word for a refused effort, count for
        // an output ceiling or accepted input, neither for a refused verbosity.
        switch (observation.kind) {
        case cap::CapabilityObservation::Kind::RefusedEffort:
            out.text(observation.word);
            break;
        case cap::CapabilityObservation::Kind::OutputCeiling:
        case cap::CapabilityObservation::Kind::AcceptedInput:
            out.u64(observation.count);
            break;
        case cap::CapabilityObservation::Kind::RefusedVerbosity:
            break;
        }
    });
    out.list(record.provenance, [&](const cap::CapabilityProvenance& entry) { write_provenance(out, entry); });
}

// Takes one byte for a missing number and nine for a present one, so a stored 0 stays different
// from none.
void write_optional_u64(Encoder& out, const std::optional<uint64_t>& value)
{
    out.boolean(value.has_value());
    if (value)
        out.u64(*value);
}

void write_legacy_account(Encoder& out, const cap::LegacyAccount& account)
{
    out.text(account.address);
    write_optional_u64(out, account.updated);
    out.list(account.models, [&](const cap::LegacyModelRow& row) {
        out.text(row.name);
        // The order inside the braces is the order in the file and must follow read_legacy_row.
        // The fields of one such list must also share one type, or the loop does not compile.
        for (uint64_t v : {row.added, row.windows, row.input, row.output, row.cached})
            out.u64(v);
        write_optional_u64(out, row.searches);
        out.boolean(row.images);
        for (uint64_t v : {row.efforts, row.refused, row.refused_on, row.accepted, row.tiers, row.widest, row.room})
            out.u64(v);
        for (bool v : {row.decides, row.pinned, row.in_catalog, row.is_default})
            out.boolean(v);
        // Four bytes, unlike the 8-byte numbers above; the reader takes it with u32().
        out.u32(row.extra);
    });
}

void write_publication(Encoder& out, const cap::CatalogPublication& publication)
{
    write_scope(out, publication.scope);
    write_source(out, publication.source);
    out.u64(publication.revision);
    out.u64(publication.number);
    out.list(publication.models, [&](const cap::PublishedModel& model) {
        out.text(model.name);
        // No count goes in front of the limits or the lists, since the reader takes their number
        // from its own PublishedModel. A different number of either changes the format.
        for (const auto& limit : model.limits)
            write_limit(out, limit);
        for (const auto& list : model.lists)
            write_three_state(out, list, [&](const std::vector<std::string>& words) {
                out.list(words, [&](const std::string& w) { out.text(w); });
            });
        write_three_state(out, model.level, [&](uint8_t v) { out.byte_upto(v, 2); });
        out.boolean(model.flag);
    });
    out.boolean(publication.flag);
    out.list(publication.modes, [&](cap::CatalogDocumentKind mode) {
        out.byte_upto(mode, cap::CATALOG_DOCUMENT_KIND_MAX);
    });
}

} // namespace

Result<std::string> capability_store_encode(const CapabilityStore& store)
{
    // Validation runs before a byte is written, so a store that breaks the record rules fails with
    // the message of that rule and not with the general encoding error.
    QUARNEL_TRY(capability_records_validate(store));
    Encoder out;
    // The magic and the version make up the twelve header bytes that the reader skips before the
    // body.
    out.raw(CAPABILITY_CACHE_MAGIC);
    out.u32(CAPABILITY_CACHE_VERSION);
    out.list(store.records, [&](const cap::CapabilityRecord& record) { write_record(out, record); });
    out.list(store.legacy_accounts, [&](const cap::LegacyAccount& account) { write_legacy_account(out, account); });
    out.boolean(store.migration_marker);
    out.list(store.publications, [&](const cap::CatalogPublication& p) { write_publication(out, p); });
    // Written in place without a function of its own; the counterpart is read_reservation, which
    // takes scope, source and revision in this order.
    out.list(store.reservations, [&](const cap::RefreshReservation& reservation) {
        write_scope(out, reservation.scope);
        write_source(out, reservation.source);
        out.u64(reservation.revision);
    });
    // The size is known only once everything is written, so the whole file is built in memory
    // first. Exactly 33,554,432 bytes pass and one more fails, the same limit the reader sets, and
    // a fault from any nested write is caught here as well.
    if (!out.ok() || out.size() > CAPABILITY_CACHE_MAX_BYTES)
        return std::unexpected(Error::invalid("invalid capability cache encoding"));
    return out.take();
}

} // namespace quarnel::accounts
