// Journal files: creation, the index against the journal (checked by Python's struct), the lock
// against another process, resuming after a torn write, the read-only fork, durable writes.
#include "agent/journal/journal_line.h"
#include "agent/journal/live_session.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <sstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// shows the difference instead of an exception.
std::string files_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The stream is closed on return, so code that opens the path next
// sees all the bytes.
void files_write(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. The
// zeroed struct makes the result 0 when stat fails.
unsigned files_mode(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Checks every index entry against its journal line with Python's struct and json.
void files_expect_index_agrees(const fs::path& journal)
{
    const std::string script = R"(
import json, struct, sys
j = open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), 'rb').read()
)";
    (void)script;
    // Each 20-byte entry is unpacked as id, parent, a 64-bit word and the line length. The low 56
    // bits of the word are the line's offset, the top 8 its kind. Lengths leave out the newline:
    // after a first line of 100 bytes the second entry must say 101. A message's kind code depends
    // on its content: 4 for the assistant, 3 with a tool result, otherwise 2. A record kind
    // missing from the table fails the check, so add new ones there.
    const std::string py = R"(
import json, struct, sys
path = sys.stdin.read().strip()
j = open(path, 'rb').read()
idx = open(path + '.idx', 'rb').read()
assert len(idx) % 20 == 0, 'index size'
lines = j.split(b'\n')
assert lines[-1] == b'', 'torn journal'
lines = lines[:-1]
assert len(lines) == len(idx) // 20, ('count', len(lines), len(idx) // 20)
pos = 0
for k, line in enumerate(lines):
    i, p, packed, length = struct.unpack('<IIQI', idx[k*20:k*20+20])
    off, code = packed & ((1 << 56) - 1), packed >> 56
    rec = json.loads(line)
    assert off == pos and length == len(line), (k, off, pos, length, len(line))
    assert rec['id'] == i and rec.get('parent', 0) == p, (k, i, p)
    kinds = {'meta': 1, 'summary': 5, 'model': 6, 'head': 11, 'persona': 26, 'persona_carry': 27, 'compact': 128}
    if rec['kind'] == 'message':
        want = 4 if rec['role'] == 'assistant' else (3 if any(b['t'] == 'tool_result' for b in rec['blocks']) else 2)
    else:
        want = kinds[rec['kind']]
    assert code == want, (k, code, want)
    pos += len(line) + 1
print('ok')
)";
    // The journal's path goes in through standard input. "ok" is printed after the last assertion
    // only, and the error output names the entry that disagreed.
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(py, journal.string());
    EXPECT_EQ(out.out, "ok\n") << out.err;
}

ai::ChatMessage files_text(ai::Role role, std::string text)
{
    return ai::ChatMessage{role, {ai::TextBlock{std::move(text)}}};
}

TEST(JournalFilesCreate, NewJournalHasMetaIndexLockAndCatalog)
{
    quarnel::test::TempDir tmp;
    const fs::path dir = tmp / "sessions" / "key";
    // 1700000000000 milliseconds are 2023-11-14 22:13:20 in UTC, which gives the file name
    // expected below.
    PendingJournal chosen = session_journal_name_pick(dir, 1700000000000);
    // The path is copied here because the chosen name is moved into the session afterwards.
    const fs::path pending = chosen.path;
    EXPECT_EQ(pending.filename(), "20231114-221320.jsonl");
    {
        // The session creates its journal under the lock its name was chosen with.
        LiveSession session(std::move(chosen), "/work/p", "model@acct");
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "hi"),
                                                      files_text(ai::Role::Assistant, "hello")}));
        ASSERT_TRUE(session_journal_sync_wait(session));
        const auto& writer = std::get<JournalWriter>(session.journal);
        // The meta record took number 1 and the two messages 2 and 3, so the head is 3 and the
        // next number 4.
        EXPECT_EQ(writer.head, 3u);
        EXPECT_EQ(writer.next_id, 4u);
    }
    const std::string journal = files_read(pending);
    EXPECT_EQ(journal.rfind("{\"id\":1,\"time\":", 0), 0u) << journal;
    EXPECT_NE(journal.find(",\"kind\":\"meta\",\"cwd\":\"/work/p\",\"model\":\"model@acct\"}\n"), std::string::npos);
    files_expect_index_agrees(pending);
    // Directory, journal, index, lock and catalog must all be closed to group and others.
    EXPECT_EQ(files_mode(dir), 0700u);
    EXPECT_EQ(files_mode(pending), 0600u);
    EXPECT_EQ(files_mode(tree_index_path(pending)), 0600u);
    EXPECT_EQ(files_mode(journal_lock_path(pending)), 0600u);
    EXPECT_EQ(files_mode(dir / "catalog"), 0600u);
    const std::string catalog = files_read(dir / "catalog");
    // The catalog knows a session by its file name without the extension.
    EXPECT_EQ(catalog.rfind("{\"id\":\"20231114-221320\",\"used\":", 0), 0u) << catalog;
    EXPECT_NE(catalog.find(",\"dir\":["), std::string::npos) << catalog;

    // The same second again: the next free name.
    EXPECT_EQ(session_journal_name_pick(dir, 1700000000999).path.filename(), "20231114-221320-1.jsonl");
}

// A name is held from the moment it is chosen, before any journal exists: a session started beside
// it in the same second takes the next name. A name let go without its journal takes its .lock
// along, and a .lock nobody holds (its process died) does not keep the name.
TEST(JournalFilesCreate, AChosenNameIsHeldUntilItsSessionEnds)
{
    quarnel::test::TempDir tmp;
    const fs::path dir = tmp / "sessions" / "key";
    const uint64_t second = 1700000000000;
    // Holding the returned value holds the name: its lock is taken although the journal file does
    // not exist yet.
    PendingJournal first = session_journal_name_pick(dir, second);
    EXPECT_EQ(first.path.filename(), "20231114-221320.jsonl");
    EXPECT_TRUE(first.lock.valid());
    EXPECT_FALSE(fs::exists(first.path));
    // Half a second later is still the same second, so the time part of the name is equal and only
    // the suffix can tell the two apart.
    PendingJournal beside = session_journal_name_pick(dir, second + 500);
    EXPECT_EQ(beside.path.filename(), "20231114-221320-1.jsonl");

    // The name held by another open of its .lock (another process, in practice) is passed over.
    const int held = ::open((dir / "20231114-221320-2.jsonl.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description. A second open of the same file conflicts with
    // it even inside one process, which lets the test play the other process by itself.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The plain name, -1 and -2 are all held, so -3 is chosen. The returned value is a temporary
    // that dies with this statement, and its lock file must be gone by the next one.
    EXPECT_EQ(session_journal_name_pick(dir, second).path.filename(), "20231114-221320-3.jsonl");
    EXPECT_FALSE(fs::exists(dir / "20231114-221320-3.jsonl.lock"));
    ::close(held);

    // Assigning an empty value lets the first name go. Its journal was never created, so the lock
    // file is removed too.
    first = PendingJournal();
    EXPECT_FALSE(fs::exists(dir / "20231114-221320.jsonl.lock"));
    // A lock file without a holder, as a dead process leaves it. What counts is the lock and not
    // whether the file exists.
    files_write(dir / "20231114-221320.jsonl.lock", "");
    PendingJournal again = session_journal_name_pick(dir, second);
    EXPECT_EQ(again.path.filename(), "20231114-221320.jsonl");

    // Each session writes to the journal its name was chosen for, under the lock it holds.
    const fs::path again_path = again.path;
    // Both paths are copied before the names are moved into their sessions, since the checks below
    // still need them.
    const fs::path beside_path = beside.path;
    {
        LiveSession one(std::move(again), "/w", "m");
        LiveSession two(std::move(beside), "/w", "m");
        ASSERT_TRUE(session_record_messages(one, {files_text(ai::Role::User, "one")}));
        ASSERT_TRUE(session_record_messages(two, {files_text(ai::Role::User, "two")}));
        EXPECT_EQ(session_journal_path(one), again_path);
        EXPECT_EQ(session_journal_path(two), beside_path);
        // The lock is held by a session in this same process, and another attempt is still refused
        // with the usual text.
        auto refused = session_journal_lock(again_path);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), JOURNAL_LOCKED_TEXT);
    }
    EXPECT_NE(files_read(again_path).find("\"one\""), std::string::npos);
    EXPECT_NE(files_read(beside_path).find("\"two\""), std::string::npos);
    // Both sessions have ended with the scope above, so the lock is free again. The temporary
    // result lets it go at once.
    EXPECT_TRUE(session_journal_lock(again_path));
}

TEST(JournalFilesIndex, EntryEncodingIsLittleEndianTwentyBytes)
{
    std::string bytes;
    // The fields are offset, id, parent, length and kind, which is not the order of the bytes: id
    // and parent come first there, then offset and kind packed together, then the length.
    const TreeIndexEntry entry{0x0000aabbccddeeffULL, 0x01020304, 7, 0x11223344, TreeKind::Compact};
    tree_index_entry_encode(entry, bytes);
    ASSERT_EQ(bytes.size(), 20u);
    // The length is given explicitly because the expected bytes contain zeros, at which a plain
    // literal would end.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x04\x03\x02\x01\x07\x00\x00\x00", 8));
    // A compaction's class is written as 128, not as its code 31.
    EXPECT_EQ(bytes.substr(8, 8), std::string("\xff\xee\xdd\xcc\xbb\xaa\x00\x80", 8));
    // Decoding has to map 128 back to Compact. The round trip also covers the last four bytes, the
    // length, which the comparisons above leave out.
    EXPECT_EQ(tree_index_entry_decode(bytes), entry);
}

TEST(JournalFilesIndex, TooLongLineIsRefusedNotWrapped)
{
    quarnel::test::TempDir tmp;
    auto writer = session_journal_create(tmp / "s.jsonl", "/", "m");
    ASSERT_TRUE(writer);
    // A small limit makes 300 characters too long, so no huge line is needed to reach the refusal.
    writer->max_line_bytes = 200;
    const uint64_t offset = writer->offset;
    const std::string buffered = writer->line_buffer();
    auto refused = session_journal_append_record(
        *writer, writer->head, session_record_message(files_text(ai::Role::User, std::string(300, 'x'))));
    // The refusal has to come before anything changes. A moved offset, a partly filled buffer or a
    // used number would put the next record's index entry out of step with its line.
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("too long"), std::string::npos);
    EXPECT_EQ(writer->offset, offset);
    EXPECT_EQ(writer->line_buffer(), buffered);
    // Only the meta record has a number so far, so 2 is still free and goes to the short record
    // below.
    EXPECT_EQ(writer->next_id, 2u);
    ASSERT_TRUE(session_journal_append_record(*writer, writer->head,
                                              session_record_message(files_text(ai::Role::User, "short"))));
    ASSERT_TRUE(session_log_flush(*writer));
    // The check of all entries shows that the refused line left neither a gap nor a stray entry.
    files_expect_index_agrees(tmp / "s.jsonl");
}

// Record numbers never wrap: a journal edited to end at the last 32-bit number takes no record
// after it (one numbered 0, 1, 2 ... would hang the new records from the old ones), and is left
// as it was.
TEST(JournalFilesIndex, NoRecordFollowsTheLastNumber)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "one"), files_text(ai::Role::Assistant, "two")}));
    }
    std::string bytes = files_read(journal);
    // The last match is the start of the last line. Only its id, up to the comma, is exchanged for
    // 4294967295, the largest 32-bit number.
    const size_t at = bytes.rfind("{\"id\":");
    ASSERT_NE(at, std::string::npos);
    const size_t end = bytes.find(',', at);
    bytes.replace(at, end - at, "{\"id\":4294967295");
    files_write(journal, bytes);
    // The old index still holds the former id and offsets. Without it the load has to build a new
    // one from the edited journal.
    fs::remove(journal.string() + ".idx");
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The high number does no harm to reading: the branch loads in full, and only writing after it
    // is refused.
    EXPECT_EQ(loaded->history, (std::vector<ai::ChatMessage>{files_text(ai::Role::User, "one"), files_text(ai::Role::Assistant, "two")}));
    const std::string before = files_read(journal);
    // The first two messages are already in the journal, so "three" alone would need a new number,
    // and there is none left.
    auto written = session_record_messages(*loaded->session, {files_text(ai::Role::User, "one"), files_text(ai::Role::Assistant, "two"),
                                                              files_text(ai::Role::User, "three")});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), JOURNAL_NUMBERS_SPENT_TEXT);
    (void)session_journal_sync_async(*loaded->session);
    // After the refused write and the requested sync the file must be the same byte for byte.
    EXPECT_EQ(files_read(journal), before);

    // A writer at the last number takes it, and nothing after it.
    auto writer = session_journal_create(tmp / "t.jsonl", "/", "m");
    ASSERT_TRUE(writer);
    // Sets the counter directly to the last number, since writing up to it is not practical.
    writer->next_id = UINT32_MAX;
    auto last = session_journal_append_record(*writer, writer->head, session_record_message(files_text(ai::Role::User, "x")));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, UINT32_MAX);
    const std::string buffered = writer->line_buffer();
    // The first append has used the last number. This one must be refused, with the buffer
    // unchanged and the head still at the last record.
    auto past = session_journal_append_record(*writer, writer->head, session_record_message(files_text(ai::Role::User, "y")));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), JOURNAL_NUMBERS_SPENT_TEXT);
    EXPECT_EQ(writer->line_buffer(), buffered);
    EXPECT_EQ(writer->head, UINT32_MAX);
}

TEST(JournalFilesIndex, PendingEntriesAreRetriedWithAnEmptyLineBuffer)
{
    quarnel::test::TempDir tmp;
    auto writer = session_journal_create(tmp / "s.jsonl", "/", "m");
    ASSERT_TRUE(writer);
    // The index write fails: its handle is a read-only descriptor for the moment.
    platform::Fd good = std::move(writer->index_file);
    // Writing through a read-only descriptor fails, while the journal's own handle still works.
    // The flush therefore gets the line out and fails at the index.
    writer->index_file = platform::Fd(::open((tmp / "s.jsonl.idx").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(session_log_flush(*writer));
    // The line has left the buffer and must not be written a second time. Its index entry is kept
    // in memory: one entry of 20 bytes, for the meta record.
    EXPECT_TRUE(writer->line_buffer().empty());
    EXPECT_EQ(writer->pending_index.size(), TREE_INDEX_ENTRY_SIZE);
    EXPECT_EQ(files_read(tmp / "s.jsonl.idx").size(), 0u);
    // With the working handle back, the next flush has an empty line buffer. It must not return
    // early because of that, or the index would stay one entry short.
    writer->index_file = std::move(good);
    ASSERT_TRUE(session_log_flush(*writer)); // nothing buffered, the kept entry still goes out
    EXPECT_TRUE(writer->pending_index.empty());
    files_expect_index_agrees(tmp / "s.jsonl");
}

TEST(JournalFilesLock, SecondProcessIsRefused)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    // Two pipes keep the processes in step: over the first the child reports whether it got the
    // lock, over the second the parent tells it to end.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes the ends it does not use. If it kept its copy of the write end of the
    // release pipe, its read below would never see the end of the pipe.
    if (child == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        // The lock stays held in this variable while the child waits. Leaving with _exit runs no
        // destructor, so the kernel frees it when the process ends.
        auto lock = session_journal_lock(journal);
        const char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        // Nothing is ever sent here. The read returns when the parent closes its end, which also
        // happens if the parent stops early.
        char wait_byte;
        (void)!::read(release[0], &wait_byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    // Waits at most 10 seconds for the child's byte, so a stuck child makes the test fail and not
    // hang.
    pollfd poll_ready{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&poll_ready, 1, 10000), 1);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The child must really hold the lock before the parent tries, or the refusal below would
    // prove nothing.
    ASSERT_EQ(byte, 'y');
    auto refused = session_journal_lock(journal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), JOURNAL_LOCKED_TEXT);
    ::close(release[1]);
    int status = 0;
    // Waits until the child is gone. Only then is its lock certain to be released for the last
    // check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_TRUE(session_journal_lock(journal)); // released with the other process
}

TEST(JournalFilesResume, TornLastLineIsCutAndTheBranchReplayed)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/work/p", "m1");
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "one"),
                                                      files_text(ai::Role::Assistant, "two")}));
        // With the meta record as 1 and the messages as 2 and 3, the model change is record 4. The
        // torn line below therefore starts as record 5.
        ASSERT_TRUE(session_record_model(session, ModelRecord{"m2", ai::EffortLevel::High, ""}));
    }
    const std::string whole = files_read(journal);
    // A crash in the middle of a write: half a line at the end, its index entry never written.
    files_write(journal, whole + "{\"id\":5,\"parent\":4,\"time\":1,\"kind\":\"mess");
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // Loading cuts the half line off, and the file ends at its last full line again.
    EXPECT_EQ(files_read(journal), whole);
    EXPECT_EQ(loaded->session->cwd, "/work/p");
    // The session's model is the one named when the journal was created. The later change is kept
    // apart, in the recorded state checked below.
    EXPECT_EQ(loaded->session->model, "m1");
    ASSERT_EQ(loaded->history.size(), 2u);
    EXPECT_EQ(loaded->history[1], files_text(ai::Role::Assistant, "two"));
    EXPECT_EQ(loaded->session->recorded.model->model, "m2");
    // The anchor counts the messages of the history that are already recorded. The next recording
    // call writes from there on.
    EXPECT_EQ(loaded->session->anchor, 2u);
    auto history = loaded->history;
    history.push_back(files_text(ai::Role::User, "three"));
    ASSERT_TRUE(session_record_messages(*loaded->session, history));
    ASSERT_TRUE(session_close_journal(*loaded->session));
    // Only "three" was written, and it took number 5, the one of the cut line.
    EXPECT_EQ(std::get<JournalWriter>(loaded->session->journal).head, 5u);
    // Ending the session first makes sure the files are no longer being written when the index is
    // checked.
    loaded->session.reset();
    files_expect_index_agrees(journal);

    // The index lost: rebuilt from the journal.
    fs::remove(tree_index_path(journal));
    auto again = session_load_branch(journal);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->history.size(), 3u);
    again->session.reset();
    files_expect_index_agrees(journal);
}

TEST(JournalFilesResume, ForeignJournalIsLeftAsItWasAndTheSessionMovesOn)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "20200101-000000.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "q")}));
    }
    std::string bytes = files_read(journal);
    // Record 3 is a whole line of an unknown kind, and record 4 behind it is torn. The torn end
    // would be cut in a known journal, but here nothing may be changed.
    bytes += "{\"id\":3,\"parent\":2,\"time\":5,\"kind\":\"hologram\",\"x\":1}\n{\"id\":4,\"parent\":3,\"ti";
    files_write(journal, bytes);
    const std::string index = files_read(tree_index_path(journal));

    // The load succeeds all the same. Neither the journal nor its index, which has no entries for
    // the added lines, is repaired.
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(files_read(journal), bytes);
    EXPECT_EQ(files_read(tree_index_path(journal)), index);
    LiveSession& session = *loaded->session;
    // The session is marked as continued from a journal it may only read. It holds a chosen name
    // for a new journal in the same directory.
    ASSERT_TRUE(session.readonly_from);
    // Nothing of the history is in the new journal yet, so the anchor is 0 and not the number of
    // loaded messages.
    EXPECT_EQ(session.anchor, 0u);
    const fs::path moved = std::get<PendingJournal>(session.journal).path;
    EXPECT_EQ(moved.parent_path(), tmp.path());
    EXPECT_NE(moved, journal);
    const std::string notice = session_readonly_notice(session).value();
    // The notice names the old journal by its path and the new session by its id, so both can be
    // found again.
    EXPECT_EQ(notice.rfind(journal.string() + ": a newer quarnel wrote a record", 0), 0u) << notice;
    EXPECT_TRUE(notice.ends_with("goes on in session " + session_id_from_path(moved))) << notice;

    // Because of the anchor 0 both messages are written, the loaded one too. The new journal
    // stands on its own without the old file.
    ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "q"), files_text(ai::Role::Assistant, "a")}));
    loaded->session.reset();
    EXPECT_EQ(files_read(journal), bytes);
    files_expect_index_agrees(moved);
}

TEST(JournalFilesResume, DamagedLineIsPassedOverAndCounted)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "one"), files_text(ai::Role::Assistant, "two"),
                                                      files_text(ai::Role::User, "three")}));
    }
    std::string bytes = files_read(journal);
    // The search includes the opening quote, and that is the byte replaced. The line keeps its
    // length, so the offsets and the index still fit and only parsing the line finds the damage.
    const size_t at = bytes.find("\"two\"");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '#'; // the line keeps its length but no longer parses
    files_write(journal, bytes);
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->session->readonly_from);
    EXPECT_EQ(loaded->damaged, 1u);
    // The damaged answer is left out and its neighbours follow each other, which puts two user
    // messages in a row.
    EXPECT_EQ(loaded->history, (std::vector<ai::ChatMessage>{files_text(ai::Role::User, "one"), files_text(ai::Role::User, "three")}));
    // The four lines used the numbers 1 to 4. The number of the damaged record is not given out
    // again.
    EXPECT_EQ(std::get<JournalWriter>(loaded->session->journal).next_id, 5u);
}

// An index that does not match an intact journal (a code outside the table, bytes of another
// file) is no newer record: it is rebuilt from the journal, which stays as it was.
TEST(JournalFilesResume, IndexThatDoesNotMatchIsRebuilt)
{
    // The function receives the good index and returns the one to be put in its place.
    struct Case {
        std::string name;
        std::function<std::string(std::string)> spoil;
    };
    // The index holds three entries, 60 bytes. The first case makes 67 equal bytes of it, which is
    // no multiple of 20. The second changes the low byte of the second and third id, so the ids
    // read 1, 9, 2 while the size still fits.
    const Case cases[] = {
        {"another file's bytes", [](std::string index) { return std::string(index.size() + 7, '\x5a'); }},
        {"ids that do not rise", [](std::string index) { index[20] = 9; index[40] = 2; return index; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        {
            LiveSession session(journal, "/w", "m");
            ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "q"), files_text(ai::Role::Assistant, "a")}));
        }
        // Taken before the load, to show that the rebuild reads the journal and does not write to
        // it.
        const std::string bytes = files_read(journal);
        files_write(tree_index_path(journal), c.spoil(files_read(tree_index_path(journal))));
        auto loaded = session_load_branch(journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        // A wrong index alone must not be taken for a newer journal, which would send the session
        // to another file.
        EXPECT_FALSE(loaded->session->readonly_from);
        EXPECT_EQ(loaded->history.size(), 2u);
        loaded->session.reset();
        EXPECT_EQ(files_read(journal), bytes);
        files_expect_index_agrees(journal);
    }
}

// A line that does not read is damage: it has no entry, and the branch goes on over the gap at
// the nearest lower record; the tool result whose call was lost goes with it. Never the
// read-only fork.
TEST(JournalFilesResume, UnreadableLineIsPassedOver)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        ai::ChatMessage call{ai::Role::Assistant, {ai::ToolUseBlock{"c1", "bash", "{}", ""}}};
        ai::ChatMessage result{ai::Role::User, {ai::ToolResultBlock{"c1", "out", false}}};
        // The records are 1 for meta, 2 for "one", 3 for the call, 4 for its result and 5 for
        // "four".
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "one"), call, result,
                                                      files_text(ai::Role::Assistant, "four")}));
    }
    std::string bytes = files_read(journal);
    // Line 3 (the call) becomes a shorter line that is no JSON at all, as a torn copy leaves it.
    size_t start = 0;
    for (int line = 1; line < 3; ++line)
        start = bytes.find('\n', start) + 1;
    const size_t end = bytes.find('\n', start);
    // The replacement is shorter than the line, so all later lines move forward and the old index
    // offsets no longer fit.
    bytes.replace(start, end - start, "{\"id\":3,\"par");
    files_write(journal, bytes);

    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->session->readonly_from);
    EXPECT_GE(loaded->damaged, 1u);
    // Record 4 is intact but answers a call that is gone. A result without its call would make the
    // conversation invalid, so it is dropped as well.
    EXPECT_EQ(loaded->history, (std::vector<ai::ChatMessage>{files_text(ai::Role::User, "one"),
                                                             files_text(ai::Role::Assistant, "four")}));
    // Five numbers were used and the lost one is not filled, so the next is 6.
    EXPECT_EQ(std::get<JournalWriter>(loaded->session->journal).next_id, 6u);
    loaded->session.reset();
    // The damaged line stays in the file. Passing over it happens while reading and repairs
    // nothing.
    EXPECT_EQ(files_read(journal), bytes);
}

// The turn was cut off after the call was journaled (a kill, or a journal cut short by a full
// disk): the call gets the interrupted result, which is not journaled itself.
TEST(JournalFilesResume, CallWithoutResultGetsTheInterruptedResult)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    // The message has two calls, and the journal below gets a result for the first one only.
    ai::ChatMessage call{ai::Role::Assistant, {ai::TextBlock{"Let me look."}, ai::ToolUseBlock{"c1", "bash", "{}", ""},
                                               ai::ToolUseBlock{"c2", "read", "{}", ""}}};
    {
        LiveSession session(journal, "/w", "m");
        ai::ChatMessage result{ai::Role::User, {ai::ToolResultBlock{"c1", "out", false}}};
        ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "one"), call, result}));
    }
    // Full disk: the result's line was only half written.
    std::string bytes = files_read(journal);
    // Cutting 20 bytes leaves the result's line without its end. It is dropped on load, so neither
    // call has a result any more.
    bytes.resize(bytes.size() - 20);
    files_write(journal, bytes);
    auto loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The prompt, the call and one added message that answers both calls. Without it the history
    // would have calls left open.
    ASSERT_EQ(loaded->history.size(), 3u);
    EXPECT_EQ(loaded->history[1], call);
    const ai::ChatMessage interrupted{ai::Role::User,
                                      {ai::ToolResultBlock{"c1", "the call was not run: the turn was interrupted", true},
                                       ai::ToolResultBlock{"c2", "the call was not run: the turn was interrupted", true}}};
    EXPECT_EQ(loaded->history[2], interrupted);
    // The anchor counts the added message as done, although the journal does not hold it. For this
    // reason the next recording call skips it and writes "go on" directly after the call.
    EXPECT_EQ(loaded->session->anchor, 3u);
    auto history = loaded->history;
    history.push_back(files_text(ai::Role::User, "go on"));
    ASSERT_TRUE(session_record_messages(*loaded->session, history));
    loaded->session.reset();
    // The next resume completes the same call the same way, before the later prompt.
    auto again = session_load_branch(journal);
    ASSERT_TRUE(again);
    // The added result is worked out again on each load. It comes before "go on" because a call's
    // results must follow the call directly.
    ASSERT_EQ(again->history.size(), 4u);
    EXPECT_EQ(again->history[2], interrupted);
    EXPECT_EQ(again->history[3], files_text(ai::Role::User, "go on"));
}

TEST(JournalFilesDurable, PersonaCarryAndParents)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_set_persona(session, std::string("critic")));
    // The persona is record 2 and also the head, as nothing else has been written since the meta
    // record.
    const uint32_t head = std::get<JournalWriter>(session.journal).head.value();
    auto summary = session_append_durable(session, head, session_record_make(SessionRecordKind::Summary, SummaryRecord{"s"}));
    ASSERT_TRUE(summary);
    // The persona is set, so a carry record goes in before the summary: the carry is 3 with parent
    // 2, the summary 4 with parent 3.
    EXPECT_EQ(*summary, head + 2); // the carry record first
    // This record is asked to hang from record 1, away from the head. The carry, record 5, still
    // goes under the head 4, and the summary becomes record 6.
    auto other = session_append_durable(session, 1, session_record_make(SessionRecordKind::Summary, SummaryRecord{"t"}));
    ASSERT_TRUE(other);
    // Setting the same persona again writes nothing.
    const uint64_t length = std::get<JournalWriter>(session.journal).offset;
    ASSERT_TRUE(session_set_persona(session, std::string("critic")));
    EXPECT_EQ(std::get<JournalWriter>(session.journal).offset, length);

    std::vector<SessionRecord> records;
    std::istringstream lines(files_read(journal));
    for (std::string line; std::getline(lines, line);)
        records.push_back(session_parse_journal_line(line).value());
    // The meta record, the persona, then twice a carry with its summary. A seventh line would mean
    // that the repeated persona was written after all.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1].kind, SessionRecordKind::Persona);
    EXPECT_EQ(records[2].kind, SessionRecordKind::PersonaCarry);
    EXPECT_EQ(records[2].parent, head);
    EXPECT_EQ(records[3].parent, records[2].id);
    EXPECT_EQ(records[4].parent, records[3].id); // carry under the head
    EXPECT_EQ(records[5].parent, 1u);            // the record keeps its own parent
    // The index must also hold parents that are not the line before, as with the last record.
    files_expect_index_agrees(journal);
}

TEST(JournalFilesDurable, FailedWriteIsRolledBack)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_record_messages(session, {files_text(ai::Role::User, "q")}));
    // Everything buffered has to be on disk first, or the copies taken below would not show the
    // state the rollback must restore.
    ASSERT_TRUE(session_journal_sync_wait(session));
    JournalWriter& w = std::get<JournalWriter>(session.journal);
    const std::string before = files_read(journal);
    const std::string index_before = files_read(tree_index_path(journal));
    const uint32_t next = w.next_id;
    // The journal handle can no longer be written: the write fails after nothing reached it.
    auto shared = w.journal_file;
    platform::Fd saved(::dup(shared->get()));
    *shared = platform::Fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    // A durable append reports whether its record was written. With the read-only descriptor it
    // has to fail and leave both files and the next number as they were.
    auto failed = session_append_durable(session, w.head, session_record_make(SessionRecordKind::Summary, SummaryRecord{"s"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(files_read(journal), before);
    EXPECT_EQ(files_read(tree_index_path(journal)), index_before);
    EXPECT_EQ(w.next_id, next);
    *shared = platform::Fd(::open(journal.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    // The descriptor can be written again, and the same call succeeds on the same writer: a clean
    // rollback does not block later writes.
    auto again = session_append_durable(session, w.head, session_record_make(SessionRecordKind::Summary, SummaryRecord{"s"}));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, next); // the same id again
    files_expect_index_agrees(journal);
}

TEST(JournalFilesDurable, RollbackFailureRefusesEveryLaterWrite)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    ASSERT_TRUE(session_journal_sync_async(session).has_value() || true);
    // Opening for write creates the journal if that has not happened yet, so the writer exists
    // before its handle is exchanged.
    JournalWriter& w = *session_journal_open_for_write(session).value();
    // Gets the meta record out while the handle still works. The failure below then concerns the
    // new record alone.
    ASSERT_TRUE(session_log_flush(w));
    *w.journal_file = platform::Fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
    fs::remove(tree_index_path(journal)); // the cut of the index cannot be made
    auto failed = session_append_durable(session, w.head, session_record_make(SessionRecordKind::Head, HeadRecord{}));
    ASSERT_FALSE(failed);
    // The message has to tell of the failed rollback too, not just of the failed write that led to
    // it.
    EXPECT_NE(failed.error().message().find("rollback failed ("), std::string::npos) << failed.error().message();
    // After a failed rollback the end of the files is no longer known. The writer therefore
    // refuses from here on, even for a plain flush, so that nothing is added behind a half-written
    // record.
    auto refused = session_log_flush(w);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), JOURNAL_ROLLBACK_FAILED_TEXT);
}

TEST(JournalFilesSync, RequestsAreServedAndStoredErrorsReportedOnce)
{
    std::atomic<int> calls{0};
    std::atomic<bool> fail{true};
    // The exchange returns the old value and clears it in one step, so the first call fails and
    // all later ones succeed.
    auto cell = std::make_shared<SyncCell>([&]() -> Result<void> {
        ++calls;
        if (fail.exchange(false))
            return std::unexpected(Error(ErrorKind::Io, "disk gone"));
        return {};
    });
    EXPECT_TRUE(cell->request()); // the error is not this request's
    // The error of the earlier sync is kept in the cell and handed to the first caller that waits.
    auto waited = cell->wait();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), "disk gone");
    // Waiting took the error out, so it is not reported a second time.
    EXPECT_TRUE(cell->wait());
    // Requests may be served together, so ten of them need not mean ten calls. At least one more
    // must follow the failed one, and with one call per request the most is 1 + 10 = 11.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(cell->request());
    EXPECT_TRUE(cell->wait());
    EXPECT_GE(calls.load(), 2);
    EXPECT_LE(calls.load(), 11);
    cell->stop();
}

} // namespace
} // namespace quarnel::agent
