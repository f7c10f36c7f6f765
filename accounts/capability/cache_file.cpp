// accounts/capability/cache_file.cpp: capabilities.bin reading and writing. Every primitive checks
// the bytes left before it reads, and every list count is bounded before anything is allocated.
#include "accounts/capability/cache_file.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "accounts/capability/validate.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "text/utf8.h"

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

// Turns the bytes of the cache file into a CapabilityStore, or into a status that says why there
// is none. capability_cache_read collects the bytes and hands them to capability_cache_decode,
// which checks the header and then lets the read_ functions pull fields one after another from a
// single Decoder. The body holds no field names or offsets, so the order of the reads is the
// format and must match the order in which capability_store_encode writes. Faults are not returned
// but remembered in the Decoder, so a half-read store can exist for a while; the final check in
// capability_cache_decode discards it.
constexpr uint64_t LIST_MAX = cap::CAPABILITY_LIST_MAX;
// Eight bytes of magic and a four-byte version, so the body starts at offset 12.
constexpr size_t HEADER_BYTES = 12;
constexpr std::string_view DAMAGED = "capability cache is incompatible or damaged; original retained";
constexpr std::string_view ENCODING_REFUSED = "invalid capability cache encoding";

// Tag bytes of three-state and control values.
constexpr uint8_t TAG_UNKNOWN = 0;
constexpr uint8_t TAG_UNSUPPORTED = 1;
// Also the highest tag a three-state value may have: a byte of 3 is a fault there but legal for a
// control.
constexpr uint8_t TAG_KNOWN = 2; // also Fixed
constexpr uint8_t TAG_CONTROLLABLE = 3;

// Reads primitives from one byte range; the first fault sticks and every later read yields a
// zero value, so callers check `ok()` at list boundaries and at the end.
class Decoder {
public:
    explicit Decoder(std::string_view bytes) : m_bytes(bytes) {}

    bool ok() const { return !m_fault; }
    // Asked together with ok() at the end, because bytes left over after the last field also count
    // as damage.
    bool at_end() const { return m_position == m_bytes.size(); }
    void fault() { m_fault = true; }

    uint8_t byte()
    {
        if (!take(1))
            return 0;
        // take() has already moved the position past the byte, so it now lies one behind.
        return static_cast<uint8_t>(m_bytes[m_position - 1]);
    }
    // A byte that must be at most `max`.
    uint8_t byte_upto(uint8_t max)
    {
        uint8_t value = byte();
        if (value > max)
            fault();
        // An out-of-range value is still returned, and callers cast it or switch on it. That does
        // no harm only because the fault is set and the whole store is dropped later.
        return value;
    }
    // Strict on purpose of the format: 0 and 1 are the two legal bytes, and a 2 is a fault rather
    // than true.
    bool boolean() { return byte_upto(1) == 1; }
    uint32_t u32() { return static_cast<uint32_t>(little_endian(4)); }
    uint64_t u64() { return little_endian(8); }

    std::string text()
    {
        uint64_t length = u64();
        // The limit is tested before take(), so a length of 4097 faults even when that many bytes
        // are present, while 4096 passes. An earlier fault gives a length of 0, which is why
        // m_fault is asked first.
        if (m_fault || length > CAPABILITY_CACHE_TEXT_MAX || !take(length))
            return fault_text();
        std::string_view bytes = m_bytes.substr(m_position - length, length);
        if (!text::utf8_is_valid(bytes))
            return fault_text();
        return std::string(bytes);
    }

    // An identity has a fixed size and so no length in front of it. One made of zeros alone is a
    // fault, and the same rule is kept by the encoder.
    cap::ConnectionIdentityBytes identity()
    {
        cap::ConnectionIdentityBytes value{};
        if (!take(value.size()))
            return value;
        bool zero = true;
        for (size_t i = 0; i < value.size(); ++i) {
            value[i] = static_cast<uint8_t>(m_bytes[m_position - value.size() + i]);
            zero = zero && value[i] == 0;
        }
        if (zero)
            fault();
        return value;
    }

    // A list count: at most 20,000 and no more than the bytes left after it.
    uint64_t count()
    {
        uint64_t n = u64();
        // Every list item takes at least one byte, so a count above the bytes left cannot be true:
        // with 20 bytes left, a count of 21 faults at once. This keeps a damaged count from
        // reserving memory for items that cannot follow.
        if (n > LIST_MAX || n > m_bytes.size() - m_position)
            fault();
        // Zero after a fault, so list() reserves nothing and its loop does not start.
        return m_fault ? 0 : n;
    }

    template <class T, class ReadItem>
    std::vector<T> list(ReadItem read_item)
    {
        std::vector<T> items;
        uint64_t n = count();
        items.reserve(n);
        // Testing the fault on each round ends the loop at the first bad item instead of adding up
        // to 20,000 empty ones. The item that faulted is still in the vector.
        for (uint64_t i = 0; i < n && !m_fault; ++i)
            items.push_back(read_item());
        return items;
    }

private:
    bool take(uint64_t n)
    {
        // Compares with the bytes left instead of adding n to the position, since a huge n from
        // the file could wrap the sum. The subtraction cannot wrap, because the position never
        // passes the end. On failure the position stays where it was.
        if (m_fault || n > m_bytes.size() - m_position) {
            m_fault = true;
            return false;
        }
        m_position += n;
        return true;
    }
    uint64_t little_endian(size_t width)
    {
        if (!take(width))
            return 0;
        uint64_t value = 0;
        // The first byte is the lowest: 2C 01 00 00 gives 0x2C + (0x01 << 8) = 300. The cast to
        // uint8_t comes first because a plain char may be signed, and a byte of 0x80 or more would
        // then fill the upper bits with ones.
        for (size_t i = 0; i < width; ++i)
            value |= uint64_t(static_cast<uint8_t>(m_bytes[m_position - width + i])) << (8 * i);
        return value;
    }
    std::string fault_text()
    {
        m_fault = true;
        return {};
    }

    // A view, not a copy: the caller's bytes must outlive the Decoder. Texts are copied out, so
    // the finished store does not depend on them.
    std::string_view m_bytes;
    // Never greater than m_bytes.size(); take() alone moves it, and count() and take() rely on
    // this bound.
    size_t m_position = 0;
    bool m_fault = false;
};

// Reads one tag byte and calls read_value for a known value alone, since the other two states have
// nothing after the tag. A tag of 7 also lands in the default branch, but the fault is set by then
// and read_value gets zero values.
template <class T, class ReadValue>
cap::FactValue<T> read_three_state(Decoder& in, ReadValue read_value)
{
    cap::FactValue<T> fact;
    switch (in.byte_upto(TAG_KNOWN)) {
    case TAG_UNKNOWN:
        break;
    case TAG_UNSUPPORTED:
        fact.state = cap::FactValue<T>::State::Unsupported;
        break;
    default:
        fact.state = cap::FactValue<T>::State::Known;
        fact.value = read_value();
        break;
    }
    return fact;
}

// Like read_three_state with a fourth tag. Fixed and Controllable both carry a payload of the same
// form, so the tag is all that tells them apart.
template <class T, class ReadValue>
cap::Control<T> read_control(Decoder& in, ReadValue read_value)
{
    cap::Control<T> control;
    switch (in.byte_upto(TAG_CONTROLLABLE)) {
    case TAG_UNKNOWN:
        break;
    case TAG_UNSUPPORTED:
        control.state = cap::ControlState::Unsupported;
        break;
    case TAG_KNOWN:
        control.state = cap::ControlState::Fixed;
        control.payload = read_value();
        break;
    default:
        control.state = cap::ControlState::Controllable;
        control.payload = read_value();
        break;
    }
    return control;
}

cap::TokenLimit read_limit(Decoder& in)
{
    return read_three_state<uint64_t>(in, [&] { return in.u64(); });
}

cap::DefaultWord read_default_word(Decoder& in)
{
    return read_three_state<std::string>(in, [&] { return in.text(); });
}

cap::ControlRange read_range(Decoder& in)
{
    return read_control<cap::BudgetRange>(in, [&] {
        cap::BudgetRange range;
        range.minimum = in.u64();
        range.maximum = in.u64();
        return range;
    });
}

cap::ThinkingMode read_thinking_mode(Decoder& in)
{
    cap::ThinkingMode mode;
    mode.kind = static_cast<cap::ThinkingMode::Kind>(in.byte_upto(3));
    // The word is in the file for Native alone. Reading it for another kind would take the next
    // field's bytes as a length.
    if (mode.kind == cap::ThinkingMode::Kind::Native)
        mode.word = in.text();
    return mode;
}

// Shared by declarations, endpoints and provenance entries, so a change in the order or number of
// fields here moves the layout of all three.
cap::NativeFacts read_facts(Decoder& in)
{
    cap::NativeFacts facts;
    facts.input_limit = read_limit(in);
    facts.context_window = read_limit(in);
    facts.output_limit = read_limit(in);
    facts.budget_accounting = read_three_state<bool>(in, [&] { return in.boolean(); });
    facts.answer_limit = read_limit(in);
    // Three-state values nest, each with its own tag. The bytes 2, 2, 04 00 00 00, 0 mean a known
    // continuation with 4 rounds and an unknown token limit.
    facts.continuation = read_three_state<cap::ContinuationLimit>(in, [&] {
        cap::ContinuationLimit limit;
        limit.rounds = read_three_state<uint32_t>(in, [&] { return in.u32(); });
        limit.tokens = read_limit(in);
        return limit;
    });
    facts.output_control = read_range(in);
    facts.thinking_modes = read_control<std::vector<cap::ThinkingMode>>(
        in, [&] { return in.list<cap::ThinkingMode>([&] { return read_thinking_mode(in); }); });
    facts.efforts = read_control<cap::EffortOptions>(in, [&] {
        cap::EffortOptions options;
        options.names = in.list<std::string>([&] { return in.text(); });
        options.default_effort = read_default_word(in);
        return options;
    });
    facts.budget_control = read_range(in);
    // The off value takes up to two tag bytes: the first is a three-state tag, and a known one is
    // followed by its form. So 2, 0 is Omit, 2, 1 is DisabledMode, and 2, 2 is Word with a text
    // after it.
    switch (in.byte_upto(TAG_KNOWN)) {
    case TAG_UNKNOWN:
        break;
    case TAG_UNSUPPORTED:
        facts.off_value.state = cap::OffValue::State::Unsupported;
        break;
    default:
        switch (in.byte_upto(2)) {
        case 0:
            facts.off_value.state = cap::OffValue::State::Omit;
            break;
        case 1:
            facts.off_value.state = cap::OffValue::State::DisabledMode;
            break;
        default:
            facts.off_value.state = cap::OffValue::State::Word;
            facts.off_value.word = in.text();
            break;
        }
        break;
    }
    facts.verbosity = read_control<cap::DefaultWord>(in, [&] { return read_default_word(in); });
    return facts;
}

cap::CapabilityScope read_scope(Decoder& in)
{
    cap::CapabilityScope scope;
    scope.provider = in.text();
    scope.identity_a = in.identity();
    // The upper bounds 9, 2 and 2 in this function repeat those in write_scope. An enum that gains
    // a value needs both sides raised, or scopes that use it are refused.
    scope.protocol = static_cast<cap::ConnectionProtocol>(in.byte_upto(9));
    scope.identity_b = in.identity();
    scope.auth = static_cast<cap::ConnectionAuth>(in.byte_upto(2));
    scope.model = in.text();
    scope.credential_mode = static_cast<cap::CredentialMode>(in.byte_upto(2));
    scope.identity_c = in.identity();
    scope.attributes = in.list<std::string>([&] { return in.text(); });
    scope.extra_attributes = in.list<std::string>([&] { return in.text(); });
    return scope;
}

cap::DeclarationSource read_source(Decoder& in)
{
    cap::DeclarationSource source;
    source.kind = static_cast<cap::DeclarationSource::Kind>(in.byte_upto(3));
    if (source.kind == cap::DeclarationSource::Kind::Feed)
        source.feed_id = in.text();
    return source;
}

cap::CapabilityDeclaration read_declaration(Decoder& in)
{
    cap::CapabilityDeclaration declaration;
    declaration.source = read_source(in);
    declaration.revision = in.u64();
    declaration.facts = read_facts(in);
    return declaration;
}

cap::CapabilityObservation read_observation(Decoder& in)
{
    cap::CapabilityObservation observation;
    observation.observed_clock = in.u64();
    observation.revision = in.u64();
    observation.kind = static_cast<cap::CapabilityObservation::Kind>(in.byte_upto(3));
    // The kind decides what follows: a text, a number or nothing. A kind above 3 matches no case
    // and reads nothing more, with the fault already set.
    switch (observation.kind) {
    case cap::CapabilityObservation::Kind::RefusedEffort:
        observation.word = in.text();
        break;
    case cap::CapabilityObservation::Kind::OutputCeiling:
    case cap::CapabilityObservation::Kind::AcceptedInput:
        observation.count = in.u64();
        break;
    case cap::CapabilityObservation::Kind::RefusedVerbosity:
        break;
    }
    return observation;
}

cap::EndpointDeclaration read_endpoint(Decoder& in)
{
    cap::EndpointDeclaration endpoint;
    endpoint.label = in.text();
    endpoint.facts = read_facts(in);
    endpoint.native_default = read_default_word(in);
    return endpoint;
}

cap::CapabilityProvenance read_provenance(Decoder& in)
{
    cap::CapabilityProvenance entry;
    entry.source = read_source(in);
    entry.revision = in.u64();
    // Native is followed by one document byte, Feed by a text, and the other kinds by nothing.
    entry.origin.kind = static_cast<cap::ProvenanceOrigin::Kind>(in.byte_upto(3));
    if (entry.origin.kind == cap::ProvenanceOrigin::Kind::Native)
        entry.origin.document = in.byte_upto(cap::CATALOG_DOCUMENT_KIND_MAX);
    else if (entry.origin.kind == cap::ProvenanceOrigin::Kind::Feed)
        entry.origin.feed_id = in.text();
    entry.fetched_at = in.u64();
    entry.confirmation = in.byte_upto(2);
    entry.facts = read_facts(in);
    entry.native_default = read_default_word(in);
    entry.endpoints = in.list<cap::EndpointDeclaration>([&] { return read_endpoint(in); });
    // The optional facts have a presence byte in front, so an entry without them costs a single
    // byte here.
    if (in.boolean())
        entry.top_provider = read_facts(in);
    entry.diagnostics = in.list<std::string>([&] { return in.text(); });
    return entry;
}

cap::CapabilityRecord read_record(Decoder& in)
{
    cap::CapabilityRecord record;
    record.schema = in.u32();
    record.scope = read_scope(in);
    record.clock = in.u64();
    record.declarations = in.list<cap::CapabilityDeclaration>([&] { return read_declaration(in); });
    record.observations = in.list<cap::CapabilityObservation>([&] { return read_observation(in); });
    record.provenance = in.list<cap::CapabilityProvenance>([&] { return read_provenance(in); });
    return record;
}

// A presence byte keeps a missing number apart from zero: 0 gives nullopt, while 1 and eight zero
// bytes give 0.
std::optional<uint64_t> read_optional_u64(Decoder& in)
{
    if (!in.boolean())
        return std::nullopt;
    return in.u64();
}

// Besides name and searches a row has a fixed length of 105 bytes: twelve 8-byte numbers, five
// booleans and one 4-byte number. Nothing marks the fields, so a swap of two with equal width
// would decode without a fault and put values in the wrong place.
cap::LegacyModelRow read_legacy_row(Decoder& in)
{
    cap::LegacyModelRow row;
    row.name = in.text();
    row.added = in.u64();
    row.windows = in.u64();
    row.input = in.u64();
    row.output = in.u64();
    row.cached = in.u64();
    row.searches = read_optional_u64(in);
    row.images = in.boolean();
    row.efforts = in.u64();
    row.refused = in.u64();
    row.refused_on = in.u64();
    row.accepted = in.u64();
    row.tiers = in.u64();
    row.widest = in.u64();
    row.room = in.u64();
    row.decides = in.boolean();
    row.pinned = in.boolean();
    row.in_catalog = in.boolean();
    row.is_default = in.boolean();
    row.extra = in.u32();
    return row;
}

cap::LegacyAccount read_legacy_account(Decoder& in)
{
    cap::LegacyAccount account;
    account.address = in.text();
    account.updated = read_optional_u64(in);
    account.models = in.list<cap::LegacyModelRow>([&] { return read_legacy_row(in); });
    return account;
}

cap::PublishedModel read_published_model(Decoder& in)
{
    cap::PublishedModel model;
    model.name = in.text();
    // No count is stored for limits or lists. Both loops run over the containers as a new
    // PublishedModel has them, so their sizes are part of the file format.
    for (auto& limit : model.limits)
        limit = read_limit(in);
    for (auto& list : model.lists)
        list = read_three_state<std::vector<std::string>>(
            in, [&] { return in.list<std::string>([&] { return in.text(); }); });
    model.level = read_three_state<uint8_t>(in, [&] { return in.byte_upto(2); });
    model.flag = in.boolean();
    return model;
}

cap::CatalogPublication read_publication(Decoder& in)
{
    cap::CatalogPublication publication;
    publication.scope = read_scope(in);
    publication.source = read_source(in);
    publication.revision = in.u64();
    publication.number = in.u64();
    publication.models = in.list<cap::PublishedModel>([&] { return read_published_model(in); });
    publication.flag = in.boolean();
    // The kinds take one byte each, the smallest item a list can have, so count() allows as many
    // of them as there are bytes left.
    publication.modes =
        in.list<cap::CatalogDocumentKind>([&] { return in.byte_upto(cap::CATALOG_DOCUMENT_KIND_MAX); });
    return publication;
}

cap::RefreshReservation read_reservation(Decoder& in)
{
    cap::RefreshReservation reservation;
    reservation.scope = read_scope(in);
    reservation.source = read_source(in);
    reservation.revision = in.u64();
    return reservation;
}

// The store is always empty here, so nothing of a partly decoded file reaches the caller.
CapabilityCacheRead damaged()
{
    return {{}, CacheLoadStatus::Damaged};
}

} // namespace

CapabilityCacheRead capability_cache_decode(std::string_view bytes)
{
    // The length test comes first, as the substr calls below need the twelve header bytes to
    // exist.
    if (bytes.size() < HEADER_BYTES || bytes.substr(0, CAPABILITY_CACHE_MAGIC.size()) != CAPABILITY_CACHE_MAGIC)
        return damaged();
    Decoder header(bytes.substr(CAPABILITY_CACHE_MAGIC.size(), 4));
    uint32_t version = header.u32();
    // The body of versions 2 to 4 is not looked at: the caller gets an empty store that counts as
    // loaded.
    if (version >= 2 && version <= 4)
        return {{}, CacheLoadStatus::Loaded}; // the next writer replaces it with the current version
    if (version != 1 && version != CAPABILITY_CACHE_VERSION)
        return {{}, CacheLoadStatus::UnknownVersion};
    // Comes after the version test, so an over-long file of an unknown version is reported as
    // UnknownVersion and not as Damaged.
    if (bytes.size() > CAPABILITY_CACHE_MAX_BYTES)
        return damaged();

    Decoder in(bytes.substr(HEADER_BYTES));
    CapabilityStore store;
    store.records = in.list<cap::CapabilityRecord>([&] { return read_record(in); });
    store.legacy_accounts = in.list<cap::LegacyAccount>([&] { return read_legacy_account(in); });
    store.migration_marker = in.boolean();
    // Version 1 ends after the migration marker. Reading on would fault at the end of such a file,
    // so its last two lists stay empty.
    if (version == CAPABILITY_CACHE_VERSION) {
        store.publications = in.list<cap::CatalogPublication>([&] { return read_publication(in); });
        store.reservations = in.list<cap::RefreshReservation>([&] { return read_reservation(in); });
    }
    // The bytes must be well formed, used up to the last one, and hold a store that keeps the
    // record rules. Validation stands last so that it sees only a completely decoded store.
    if (!in.ok() || !in.at_end() || !capability_records_validate(store))
        return damaged();
    return {std::move(store), CacheLoadStatus::Loaded};
}

Result<CapabilityCacheRead> capability_cache_read(const std::filesystem::path& directory)
{
    std::filesystem::path path = directory / CAPABILITY_CACHE_FILE;
    std::error_code ec;
    // symlink_status looks at the link itself, not its target, so a link is refused here as not
    // being a regular file. An absent path or a failed look goes on to the open, which decides.
    auto status = std::filesystem::symlink_status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::unexpected(Error::invalid(std::string(DAMAGED)));

    // Absent is decided from the failed open itself: a second look at the path can find the file
    // another process has just renamed into place, and the read would then fail.
    Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file) {
        // A default CapabilityCacheRead has the status Absent, so a first start without a file is
        // no error.
        if (file.error().kind() == ErrorKind::NotFound)
            return CapabilityCacheRead{};
        return std::unexpected(Error(ErrorKind::Io, path.string() + ": cannot be opened for reading"));
    }
    // One byte past the limit tells an over-long file from one of exactly the limit.
    std::string bytes;
    char chunk[65536];
    while (bytes.size() <= CAPABILITY_CACHE_MAX_BYTES) {
        // Never asks for more than one byte past the limit: when exactly 33,554,432 bytes have
        // been read, want is 1. If that byte arrives, the loop ends and the decoder refuses the
        // size.
        size_t want = std::min(sizeof(chunk), CAPABILITY_CACHE_MAX_BYTES + 1 - bytes.size());
        Result<size_t> got = platform::read_some(file->get(), std::span<char>(chunk, want));
        if (!got)
            return std::unexpected(Error(ErrorKind::Io, path.string() + ": cannot be read"));
        // Zero bytes mean the end of the file. A short read is not the end, so the loop goes on
        // with whatever it got.
        if (*got == 0)
            break;
        bytes.append(chunk, *got);
    }
    return capability_cache_decode(bytes);
}

} // namespace quarnel::accounts
