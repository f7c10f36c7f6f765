/*
 * Checks how a connection's descriptor becomes a hash key and how the identities stored under that
 * key in connections.bin are read, created and kept. The first tests cover the BLAKE2b hash and
 * the key built from the descriptor's fields, then the strict reader is run over literal file
 * texts in fresh directories. The ConnectionsLoad tests go through connections_load, which finds
 * the record for a key or adds one, and read the file back to see what was stored. They need the
 * fixture because loading also takes a lock file under the data directory.
 */
#include "accounts/capability/identities.h"
#include "state/fs/path_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"
#include "text/hex.h"

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

std::string hex(const std::array<uint8_t, 64>& bytes) { return text::hex_encode(bytes); }

TEST(CapabilityStoreIdentities, Blake2bPublishedVectors)
{
    // Empty input is a valid message for the hash: it still gives a full 64-byte digest, which hex
    // turns into 128 digits.
    EXPECT_EQ(hex(blake2b_512("")),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b"
              "903a685b1448b755d56f701afe9be2ce");
    EXPECT_EQ(hex(blake2b_512("abc")),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
              "18d38aa8dbf1925ab92386edd4009923");
}

TEST(CapabilityStoreIdentities, KeysTellConnectionsApart)
{
    ConnectionDescriptor base{"openai", "https://api.openai.com/v1", "work", cap::ConnectionAuth::Keyed,
                              cap::ConnectionProtocol::OpenAiResponses};
    // The key is text of 64 lower-case hex digits, the form the file's first column is written in.
    // Equal descriptors must give equal keys, or a later load would not find its record.
    ConnectionKey key = connection_key_compute(base);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(connection_key_compute(base), key);
    ConnectionDescriptor other_protocol = base;
    other_protocol.protocol = cap::ConnectionProtocol::OpenAiChat;
    ConnectionDescriptor other_auth = base;
    other_auth.auth = cap::ConnectionAuth::OAuth;
    // Length prefixes keep a text from spilling into its neighbour.
    ConnectionDescriptor shifted = base;
    shifted.first = "openaih";
    shifted.second = "ttps://api.openai.com/v1";
    for (const auto& d : {other_protocol, other_auth, shifted})
        EXPECT_NE(connection_key_compute(d), key);
}

void write_text(const std::filesystem::path& path, std::string_view text)
{
    // Binary mode keeps \r\n and \n exactly as given. The stream closes when the function returns,
    // so the text is flushed before the caller reads the file.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

using quarnel::test::read_file;

const std::string KEY(64, 'a');
const std::string ID_A(32, '1');
// Holds hex digits of both cases, so records built from it also show that the reader takes either
// case in an identity.
const std::string ID_B = "0123456789abcdefABCDEF0123456789";
const std::string ID_C(32, 'f');

TEST(CapabilityStoreIdentities, FileReadingIsStrict)
{
    const std::string record = KEY + " " + ID_A + " " + ID_B + " " + ID_C + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: read
    };
    // The header is read loosely and the records strictly. Extra spaces and a plus sign around the
    // version pass, and the last record needs no newline, yet one extra space or a 31-digit
    // identity in a record refuses the whole file. 4294967296 is 2^32, one more than an unsigned
    // 32-bit number holds. A newer version gets its own message, apart from the one for damaged
    // text.
    const Case cases[] = {
        {"header only", "quarnel-connections 1\n", ""},
        {"spaces around the version", "quarnel-connections   +1  \n" + record, ""},
        {"carriage returns", "quarnel-connections 1\r\n" + KEY + " " + ID_A + " " + ID_B + " " + ID_C + "\r\n", ""},
        {"upper-case digits", "quarnel-connections 1\n" + std::string(64, 'A') + " " + ID_A + " " + ID_B + " " + ID_C, ""},
        {"version 2", "quarnel-connections 2\n" + record, "connection identities of a newer version kept"},
        {"empty file", "", "connection identities kept"},
        {"no version", "quarnel-connections\n", "connection identities kept"},
        {"version too large", "quarnel-connections 4294967296\n", "connection identities kept"},
        {"other header", "quarnel-connectionz 1\n", "connection identities kept"},
        {"five parts", "quarnel-connections 1\n" + KEY + " " + ID_A + " " + ID_B + " " + ID_C + " " + ID_C + "\n",
         "connection identities kept"},
        {"31 digits", "quarnel-connections 1\n" + KEY + " " + ID_A.substr(1) + " " + ID_B + " " + ID_C + "\n",
         "connection identities kept"},
        {"zero identity", "quarnel-connections 1\n" + KEY + " " + std::string(32, '0') + " " + ID_B + " " + ID_C + "\n",
         "connection identities kept"},
        {"empty line", "quarnel-connections 1\n\n" + record, "connection identities kept"},
        {"double space", "quarnel-connections 1\n" + KEY + "  " + ID_A + " " + ID_B + " " + ID_C + "\n",
         "connection identities kept"},
    };
    for (const auto& c : cases) {
        quarnel::test::TempDir dir;
        write_text(dir / "connections.bin", c.text);
        auto read = connections_file_read(dir.path());
        // A file with only a header counts as present, so the optional must hold a value even when
        // there are no records in it.
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().message();
            EXPECT_TRUE(read->has_value()) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().message(), c.error) << c.name;
        }
    }
    quarnel::test::TempDir none;
    // A missing file is a success with an empty optional, so a caller can tell it from a file that
    // could not be read and create it.
    auto absent = connections_file_read(none.path());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
}

// Points the data directory (where the lock files live) into a temporary directory.
class ConnectionsLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied into m_old before setenv runs, because the pointer from getenv
        // may stop being valid once the variable changes.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", (m_temp / "data").c_str(), 1);
    }
    void TearDown() override
    {
        // An m_old without a value means the variable was not set before, which differs from set
        // but empty, so it is removed again.
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    quarnel::test::TempDir m_temp;
    std::optional<std::string> m_old;
};

TEST_F(ConnectionsLoad, SameDescriptorSameIdentityAndOneLine)
{
    std::filesystem::path config = m_temp / "config";
    ConnectionDescriptor d{"anthropic", "https://api.anthropic.com", "me", cap::ConnectionAuth::OAuth,
                           cap::ConnectionProtocol::Anthropic};
    // The configuration directory does not exist yet, so the first load creates it along with the
    // file. The second load must find that record and return the same identities without adding a
    // line.
    auto first = connections_load(config, d);
    ASSERT_TRUE(first) << first.error().message();
    auto second = connections_load(config, d);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    // Only the auth changes, but it is part of the key, so this load adds a second record with an
    // identity of its own.
    d.auth = cap::ConnectionAuth::Keyed;
    auto other = connections_load(config, d);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);

    auto records = connections_file_read(config);
    ASSERT_TRUE(records && records->has_value());
    ASSERT_EQ((*records)->size(), 2u);
    EXPECT_EQ((**records)[0].identity, *first);
    std::string text = read_file(config / "connections.bin");
    EXPECT_EQ(text.substr(0, 22), "quarnel-connections 1\n");
    // Each record takes 164 bytes: 64 key digits, three times a space with 32 digits, and a
    // newline. Two of them after the 22-byte header make 350.
    EXPECT_EQ(text.size(), 22u + 2 * (64 + 3 * 33 + 1));
    // The writer uses lower case and bare newlines only, although the reader also accepts upper
    // case and carriage returns.
    EXPECT_EQ(text.find_first_of("ABCDEF\r"), std::string::npos);
}

// The writer takes the named lock of the configuration directory that holds connections.bin
// (the file itself may not exist yet), the lock every writer of that directory's files takes.
TEST_F(ConnectionsLoad, TheLockIsTheConfigurationDirectorys)
{
    std::filesystem::path config = m_temp / "config";
    ConnectionDescriptor d{"deepseek", "https://api.deepseek.com", "deepseek", cap::ConnectionAuth::Keyed,
                           cap::ConnectionProtocol::OpenAiChat};
    // The load has to come first: it creates the configuration directory, and canonical below
    // throws for a path that does not exist.
    ASSERT_TRUE(connections_load(config, d));
    const std::filesystem::path locks = m_temp / "data/quarnel/locks";
    const std::string canonical = std::filesystem::canonical(config).string();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(locks))
        names.push_back(entry.path().filename().string());
    // Comparing the whole list rules out a second lock beside the directory's own. The name is
    // built from the canonical path, so different spellings of one directory lead to the same
    // lock.
    EXPECT_EQ(names, std::vector<std::string>{state::lock_name_for_key(canonical) + ".lock"});
}

// Writers that start while another creates the file: each must take the file as absent or
// read it, never fail because it appeared between two looks at the path.
TEST_F(ConnectionsLoad, WritersRacingTheFilesCreationAllSucceed)
{
    constexpr int WRITERS = 8;
    for (int round = 0; round < 96; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path config = m_temp / ("config" + std::to_string(round));
        // The directory is made before the threads start, so they race only for the file in it.
        std::filesystem::create_directories(config);
        std::atomic<int> ready{0};
        // One slot per writer, sized before any thread starts, so each writes its own element
        // without a lock. They are read only after the joins.
        std::vector<std::string> errors(WRITERS);
        std::vector<std::thread> writers;
        for (int i = 0; i < WRITERS; ++i)
            writers.emplace_back([&, i] {
                ConnectionDescriptor d{"deepseek", "https://api.deepseek.com", "deepseek/w" + std::to_string(i),
                                       cap::ConnectionAuth::Keyed, cap::ConnectionProtocol::OpenAiChat};
                // Starts staggered by a step that changes from round to round put some first
                // reads inside another writer's creation, however long a creation takes here.
                ready.fetch_add(1);
                // Holds each writer until all eight are running; otherwise the time it takes to
                // start threads would decide the spacing instead of the spin below.
                while (ready.load() < WRITERS)
                    std::this_thread::yield();
                // Writer 0 goes at once and the others wait i steps. A step is 15000 loads in
                // round 0 and 180000 in round 11, after which the cycle of twelve starts again, so
                // writer 7 waits at most 1260000 loads.
                for (int spin = 0; spin < i * (1 + round % 12) * 15000; ++spin)
                    (void)ready.load();
                if (auto made = connections_load(config, d); !made)
                    errors[i] = made.error().message();
            });
        for (std::thread& writer : writers)
            writer.join();
        EXPECT_EQ(errors, std::vector<std::string>(WRITERS));
        auto records = connections_file_read(config);
        ASSERT_TRUE(records && records->has_value());
        // Eight different third texts give eight keys, so a smaller count would mean that one
        // writer had overwritten another's record.
        EXPECT_EQ((*records)->size(), size_t(WRITERS));
    }
}

// A link at the file's place that leads nowhere is kept, not taken for an absent file.
TEST_F(ConnectionsLoad, ADanglingLinkIsAnError)
{
    const std::filesystem::path config = m_temp / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_symlink(m_temp / "nowhere", config / "connections.bin");
    // A plain exists() follows the link and reports false, the same as for an absent file, so the
    // reader has to look at the link itself to fail here.
    EXPECT_FALSE(connections_file_read(config));
    ConnectionDescriptor d{"a", "b", "c", cap::ConnectionAuth::Anonymous, cap::ConnectionProtocol::Muse};
    EXPECT_FALSE(connections_load(config, d));
    // symlink_status does not follow the link. With the next check it shows that the load neither
    // replaced the link nor created its target.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(config / "connections.bin")));
    EXPECT_FALSE(std::filesystem::exists(m_temp / "nowhere"));
}

TEST_F(ConnectionsLoad, KeptFilesAreNeverRewritten)
{
    std::filesystem::path config = m_temp / "config";
    std::filesystem::create_directories(config);
    ConnectionDescriptor d{"a", "b", "c", cap::ConnectionAuth::Anonymous, cap::ConnectionProtocol::Muse};
    // One text is of a newer version and one is damaged. Both must stop the load before it writes,
    // or whatever the file held would be lost.
    for (std::string text : {"quarnel-connections 2\n", "garbage\n"}) {
        write_text(config / "connections.bin", text);
        EXPECT_FALSE(connections_load(config, d));
        EXPECT_EQ(read_file(config / "connections.bin"), text);
    }
}

TEST_F(ConnectionsLoad, FullFileDropsItsOldestRecord)
{
    std::filesystem::path config = m_temp / "config";
    std::filesystem::create_directories(config);
    std::string text = "quarnel-connections 1\n";
    char key[65];
    // Fills the file with 20000 records whose keys are the counter in 64 hex digits, so they are
    // distinct and their order is known; the buffer's last byte is for the terminator. Identities
    // may repeat, within a record and between records.
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(key, sizeof key, "%064x", i);
        text += std::string(key) + " " + ID_A + " " + ID_A + " " + ID_A + "\n";
    }
    write_text(config / "connections.bin", text);
    ConnectionDescriptor d{"new", "b", "c", cap::ConnectionAuth::Keyed, cap::ConnectionProtocol::Cursor};
    auto made = connections_load(config, d);
    ASSERT_TRUE(made) << made.error().message();
    auto records = connections_file_read(config);
    ASSERT_TRUE(records && records->has_value());
    ASSERT_EQ((*records)->size(), 20000u);
    // The record for counter 0 is gone and counter 1 now leads, so the oldest record is the one
    // nearest the top of the file. The new record goes to the end and the count stays at 20000.
    EXPECT_EQ((**records)[0].key, std::string(63, '0') + "1");
    EXPECT_EQ((**records).back().key, connection_key_compute(d));
    EXPECT_EQ((**records).back().identity, *made);
}

} // namespace
} // namespace quarnel::accounts
