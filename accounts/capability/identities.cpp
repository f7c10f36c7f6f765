// accounts/capability/identities.cpp: connections.bin reading, keys and the locked check-and-add.
#include "accounts/capability/identities.h"

#include <system_error>

#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "json/text.h"
#include "platform/file.h"
#include "platform/random.h"
#include "text/hex.h"
#include "text/number.h"

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

constexpr std::string_view FILE_NAME = "connections.bin";
constexpr std::string_view HEADER = "quarnel-connections";
constexpr std::string_view KEPT = "connection identities kept";
constexpr std::string_view NEWER = "connection identities of a newer version kept";
constexpr uint64_t LOCK_WAIT_SECONDS = 10;
// Far beyond any real list of connections (a few hundred bytes each).
constexpr size_t FILE_MAX_BYTES = 16u << 20;

std::string_view protocol_name(cap::ConnectionProtocol protocol)
{
    switch (protocol) {
    case cap::ConnectionProtocol::OpenAiChat: return "OpenAiChat";
    case cap::ConnectionProtocol::OpenAiResponses: return "OpenAiResponses";
    case cap::ConnectionProtocol::Anthropic: return "Anthropic";
    case cap::ConnectionProtocol::Google: return "Google";
    case cap::ConnectionProtocol::Devin: return "Devin";
    case cap::ConnectionProtocol::ClaudeCode: return "ClaudeCode";
    case cap::ConnectionProtocol::Muse: return "Muse";
    case cap::ConnectionProtocol::Antigravity: return "Antigravity";
    case cap::ConnectionProtocol::Cursor: return "Cursor";
    case cap::ConnectionProtocol::Interactions: return "Interactions";
    }
    return "";
}

std::string_view auth_name(cap::ConnectionAuth auth)
{
    switch (auth) {
    case cap::ConnectionAuth::Anonymous: return "Anonymous";
    case cap::ConnectionAuth::Keyed: return "Keyed";
    case cap::ConnectionAuth::OAuth: return "OAuth";
    }
    return "";
}

void append_item(std::string& out, std::string_view item)
{
    uint64_t length = item.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(length >> (8 * i)));
    out.append(item);
}

std::optional<ConnectionIdentityBytes> identity_of_hex(std::string_view text)
{
    const std::optional<std::string> decoded = text.size() == 32 ? text::hex_decode(text) : std::nullopt;
    if (!decoded)
        return std::nullopt;
    ConnectionIdentityBytes bytes{};
    bool zero = true;
    for (size_t i = 0; i < 16; ++i) {
        bytes[i] = static_cast<uint8_t>((*decoded)[i]);
        zero = zero && bytes[i] == 0;
    }
    if (zero)
        return std::nullopt;
    return bytes;
}

std::unexpected<Error> invalid(std::string_view message)
{
    return std::unexpected(Error::invalid(std::string(message)));
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The header's version: a decimal number fitting in 32 bits, an optional plus sign before it.
std::optional<uint32_t> header_version(std::string_view line)
{
    if (line.size() < HEADER.size() || line.substr(0, HEADER.size()) != HEADER)
        return std::nullopt;
    std::string_view rest = line.substr(HEADER.size());
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back()))
        rest.remove_suffix(1);
    const std::optional<uint64_t> value = text::parse_u64(rest, text::LeadingPlus::allowed);
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<ConnectionRecord> record_of_line(std::string_view line)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t space = line.find(' ', start);
        parts.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    if (parts.size() != 4 || parts[0].size() != 64 || !text::hex_digits_only(parts[0]))
        return std::nullopt;
    auto a = identity_of_hex(parts[1]);
    auto b = identity_of_hex(parts[2]);
    auto c = identity_of_hex(parts[3]);
    if (!a || !b || !c)
        return std::nullopt;
    return ConnectionRecord{std::string(parts[0]), {*a, *b, *c}};
}

Result<std::optional<std::vector<ConnectionRecord>>> parse(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (lines.empty())
        return invalid(KEPT);
    std::optional<uint32_t> version = header_version(lines[0]);
    if (!version)
        return invalid(KEPT);
    if (*version != 1)
        return invalid(NEWER);
    std::vector<ConnectionRecord> records;
    for (size_t i = 1; i < lines.size(); ++i) {
        auto record = record_of_line(lines[i]);
        if (!record)
            return invalid(KEPT);
        records.push_back(std::move(*record));
    }
    return records;
}

std::string render(const std::vector<ConnectionRecord>& records)
{
    std::string out = std::string(HEADER) + " 1\n";
    for (const auto& record : records) {
        out += record.key;
        for (const auto* identity : {&record.identity.identity_a, &record.identity.identity_b, &record.identity.identity_c}) {
            out += ' ';
            text::hex_append(out, *identity);
        }
        out += '\n';
    }
    return out;
}

bool same_key(std::string_view stored, std::string_view key)
{
    if (stored.size() != key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (text::hex_digit_value(stored[i]) != text::hex_digit_value(key[i]))
            return false;
    return true;
}

std::optional<ConnectionIdentity> find(const std::optional<std::vector<ConnectionRecord>>& records,
                                       std::string_view key)
{
    if (records)
        for (const auto& record : *records)
            if (same_key(record.key, key))
                return record.identity;
    return std::nullopt;
}

} // namespace

ConnectionKey connection_key_compute(const ConnectionDescriptor& descriptor)
{
    std::string input;
    append_item(input, descriptor.first);
    append_item(input, protocol_name(descriptor.protocol));
    append_item(input, descriptor.second);
    append_item(input, auth_name(descriptor.auth));
    append_item(input, descriptor.third);
    return text::hex_encode(std::span<const uint8_t>(blake2b_512(input)).first(32));
}

Result<ConnectionIdentityBytes> connection_identity_local()
{
    ConnectionIdentityBytes bytes{};
    QUARNEL_TRY(platform::random_fill(bytes));
    for (uint8_t b : bytes)
        if (b != 0)
            return bytes;
    return std::unexpected(Error::invalid("empty local identity"));
}

Result<std::optional<std::vector<ConnectionRecord>>> connections_file_read(const std::filesystem::path& directory)
{
    const std::filesystem::path path = directory / FILE_NAME;
    auto text = state::read_text_file(path.string(), FILE_MAX_BYTES);
    if (!text) {
        // Decided from the failed open itself: a second look at the path can find the file
        // another process has just created, and a refresh racing it would then fail.
        std::error_code ec;
        if (text.error().kind() == ErrorKind::NotFound &&
            !std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
            return std::optional<std::vector<ConnectionRecord>>{};
        return std::unexpected(std::move(text.error()));
    }
    return parse(*text);
}

Result<ConnectionIdentity> connections_load(const std::filesystem::path& directory,
                                            const ConnectionDescriptor& descriptor)
{
    ConnectionKey key = connection_key_compute(descriptor);
    auto unlocked = QUARNEL_TRY(connections_file_read(directory));
    if (auto found = find(unlocked, key))
        return *found;

    QUARNEL_TRY(platform::create_directories(directory, 0700));
    // The lock is named after the directory: the file itself may not exist yet.
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(directory, FILE_NAME, LOCK_WAIT_SECONDS));
    auto records = QUARNEL_TRY(connections_file_read(directory));
    if (auto found = find(records, key))
        return *found;
    std::vector<ConnectionRecord> list = records ? std::move(*records) : std::vector<ConnectionRecord>{};
    if (list.size() >= CONNECTION_RECORDS_MAX)
        list.erase(list.begin());
    ConnectionIdentity identity;
    identity.identity_a = QUARNEL_TRY(connection_identity_local());
    identity.identity_b = QUARNEL_TRY(connection_identity_local());
    identity.identity_c = QUARNEL_TRY(connection_identity_local());
    list.push_back({key, identity});
    QUARNEL_TRY(state::write_file_atomic(directory / FILE_NAME, render(list)));
    return identity;
}

} // namespace quarnel::accounts
