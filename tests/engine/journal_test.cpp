/*
 * Tests journals as files: how they are replaced on disk and which contents the reader accepts.
 * Writing puts the canonical envelope into a temporary file beside the journal, flushes it and
 * renames it over the old one, and injected faults stop this sequence at each step. Reading goes
 * through stages that the tests provoke one by one: the path and size, the JSON, the checksum over
 * the values, and finally the consistency rules of the state. The JournalFile fixture gives each
 * test its own folder and sample journal. Fault injection outlives a single call, so it has to be
 * disarmed before other file work.
 */
#include "engine/journal.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/journal_fixtures.hpp"
#include "engine/journal_json.hpp"
#include "platform/fault.hpp"
#include "platform/file.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::engine {
namespace {

namespace fault = platform::fault;
using nlohmann::json;
using nlohmann::ordered_json;
using quarn::testing::awkward_text;
using quarn::testing::EntryPlan;
using quarn::testing::kDigestA;
using quarn::testing::kDigestB;
using quarn::testing::raw_entry;
using quarn::testing::read_file;
using quarn::testing::sample_journal;
using quarn::testing::sample_step_journal;
using quarn::testing::TempDir;
using quarn::testing::write_file;

// Only the outer message of the error. What exactly was wrong with the JSON is in the error's
// cause, which the tests check separately.
constexpr std::string_view kUnreadable = "The recovery journal cannot be read";
constexpr std::string_view kChecksumInvalid =
    "Recovery journal checksum is invalid. Keep it for inspection.";

// Replaces the first occurrence only, so an edit of a key that several members share lands in the
// first of them. A missing text throws, because a case that silently changed nothing would test
// the unmodified journal.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("fixture text not found: " + std::string(from));
    return text.replace(at, from.size(), to);
}

// Reduces a read to one string that tables of cases can compare: "ok", or the message with its
// causes appended.
std::string read_outcome(const Path& path) {
    const Result<Journal> journal = read_journal(path);
    return journal ? "ok" : journal.error().to_string();
}

// Sorted, so that a comparison does not depend on the order in which the folder is listed. A
// failed listing throws instead of passing for an empty folder.
std::vector<std::string> folder_names(const Path& folder) {
    auto names = platform::list_directory(folder);
    if (!names) throw std::runtime_error(names.error().to_string());
    std::sort(names->begin(), names->end());
    return *names;
}

// Holds the folder, the journal path and a valid sample for one test. The tests copy the sample
// before they change it.
class JournalFile : public ::testing::Test {
protected:
    // Runs even when an assertion ends a test early, so an armed fault or a running count cannot
    // leak into the next test of the process.
    void TearDown() override { fault::disarm(); }

    // Writes `journal` and returns the file's text.
    std::string write(const Journal& journal) {
        // Failure throws because gtest's ASSERT macros cannot be used in a function that returns a
        // value. write_journal accepts states that break the reader's rules, and the tests of
        // those rules depend on that.
        const Status written = write_journal(m_path, journal);
        if (!written) throw std::runtime_error(written.error().to_string());
        return read_file(m_path);
    }

    // Must stay the first member: members are initialized in the order of declaration, and both
    // the path and the sample are built from this folder.
    TempDir m_dir;
    Path m_path = m_dir / "archive.zip.quarn-journal.json";
    Journal m_sample = sample_journal(m_dir.path());
};

// ---- writing and reading back ------------------------------------------------------

TEST_F(JournalFile, RoundTripsEveryKindOfState) {
    // Each case has to satisfy the reader's consistency rules as well, since it is read back
    // through read_journal and not just parsed.
    const std::string awkward = awkward_text();
    std::vector<std::pair<std::string, Journal>> cases;
    cases.emplace_back("at a checkpoint", m_sample);
    {
        Journal j = m_sample;
        j.active = Active{"b.bin", std::nullopt};
        cases.emplace_back("active without identity", j);
        j.active->identity = Identity{2049, 77};
        cases.emplace_back("active with identity", j);
    }
    {
        Journal j = m_sample;
        // Matches the sample's last pending member: b.bin starts at 70,000 and has 4,096 bytes.
        // The prefix length is the smaller of the cutoff and 65,536, here 65,536.
        j.transaction = Transaction{70'000, {"b.bin", 4096, false, std::string(kDigestB)},
                                    65'536, std::string(kDigestA),
                                    {},     0,
                                    {}};
        cases.emplace_back("transaction", j);
    }
    {
        // Paths are not archive names: they may hold anything that is valid UTF-8.
        Journal j = m_sample;
        // These files do not exist. The paths are plain data to the journal, so reading it back
        // does not need them.
        j.source = m_dir.path() / ("src " + awkward + ".zip");
        j.destination = "/" + awkward;
        cases.emplace_back("awkward paths", j);
    }
    {
        // Member names with backslash separators, apostrophes and non-ASCII letters.
        Journal j = m_sample;
        // The offsets 0, 64 and 200 rise strictly, as the reader demands of pending members.
        j.pending = {raw_entry("d\u00e9j\u00e0\\", 0), raw_entry("d\u00e9j\u00e0\\it's.txt", 64, 3),
                     raw_entry("\u4e2d\u6587/\U0001F600.bin", 200, 9)};
        // The first digest mixes letter cases and still has 64 characters: 6 plus 58. The folder
        // has no digest, which is allowed for folders only.
        j.completed = {{"f\u00fcr\\x\u00a0y.txt", 1, false, "ABCDEF" + std::string(58, 'f')},
                       {"empty dir", 0, true, ""}};
        // Three pending members plus two completed records. The reader refuses any other total.
        j.total_entries = 5;
        cases.emplace_back("awkward names", j);
    }
    {
        Journal j;  // a finished run whose journal deletion failed
        j.source = m_dir.path() / "a.zip";
        j.destination = m_dir.path() / "out";
        // Equal sizes describe an archive that has not been cut yet, and 22 is within the rule
        // that the checkpoint may not exceed the original.
        j.original_size = j.checkpoint_size = 22;
        cases.emplace_back("nothing pending, nothing completed", j);
    }
    {
        Journal j = m_sample;
        for (int b = 0; b < 256; ++b)
            j.comment.push_back(static_cast<std::uint8_t>(b));
        // The value 255 is the widest a byte can have in the text, three digits and a comma, in a
        // list of 300.
        j.pending[2].raw_central.assign(300, 0xFF);
        cases.emplace_back("comment and raw record bytes of every value", j);
    }
    for (const auto& [what, journal] : cases) {
        const std::string text = write(journal);
        const Result<Journal> back = read_journal(m_path);
        ASSERT_TRUE(back) << what << ": " << back.error().to_string();
        EXPECT_EQ(*back, journal) << what;
        std::string expected;
        // Equality after reading would not notice a file that is merely equivalent, so the text
        // itself is compared with the serializer's output too.
        ASSERT_TRUE(journal_json::serialize_envelope(journal, expected));
        EXPECT_EQ(text, expected) << what;
    }
}

// Assembles the envelope by hand from its two parts, so the file may contain no spaces, no line
// end and no further key. The folder listing shows that the temporary file is gone after a
// success.
TEST_F(JournalFile, TheFileIsTheCanonicalEnvelope) {
    const std::string text = write(m_sample);
    const std::string state = *journal_json::serialize_journal(m_sample);
    EXPECT_EQ(text, "{\"checksum\":\"" + sha256_hex(state) + "\",\"state\":" + state + "}");
    EXPECT_EQ(folder_names(m_dir.path()),
              std::vector<std::string>{"archive.zip.quarn-journal.json"});
}

// The second write finds an existing file under the same name. It must take its place without a
// complaint and without leaving the old version under another name.
TEST_F(JournalFile, ReplacesThePreviousJournal) {
    write(m_sample);
    Journal next = m_sample;
    next.active = Active{"b.bin", Identity{1, 2}};
    write(next);
    EXPECT_EQ(*read_journal(m_path), next);
    EXPECT_EQ(folder_names(m_dir.path()),
              std::vector<std::string>{"archive.zip.quarn-journal.json"});
}

TEST_F(JournalFile, RefusesPathsThatAreNotUtf8) {
    Journal j = m_sample;
#ifdef _WIN32
    // A Windows name is UTF-16: what cannot become UTF-8 is a lone surrogate.
    j.destination = Path(std::wstring(L"C:\\data\\") + wchar_t(0xD800));
#else
    j.destination = "/data/\xff";
#endif
    const Status written = write_journal(m_path, j);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "path contains invalid UTF-8 characters");
    // The refusal comes before anything is created, so not even a temporary file remains.
    EXPECT_TRUE(folder_names(m_dir.path()).empty());
}

TEST_F(JournalFile, RefusesToWriteMoreThan128MiB) {
    // One raw record of 2^25 bytes written as "200," each is already 128 MiB of text.
    Journal j = m_sample;
    // 33,554,432 numbers of four characters make 134,217,728. The last one has no comma after it,
    // but the rest of the journal is far longer than that one character, so the text is above the
    // limit.
    j.pending[2].raw_central.assign(std::size_t{1} << 25, 200);
    const Status written = write_journal(m_path, j);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(),
              "Archive metadata exceeds the 128 MiB recovery-journal limit. Use standard "
              "extraction.");
    // As with a bad path, the size is judged before the folder is touched.
    EXPECT_TRUE(folder_names(m_dir.path()).empty());
}

TEST_F(JournalFile, WritersNeverShareATemporaryFile) {
    // Same process, same path, same moment: only the counter tells the names apart.
    constexpr int kThreads = 4;
    // Several writes per thread also make each writer use its own names repeatedly, besides
    // competing with the others.
    constexpr int kWrites = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop goes on changing its variable
        // while the thread runs. The rest is shared by reference and outlives the threads, which
        // are joined below.
        threads.emplace_back([&, t] {
            Journal j = m_sample;
            // Marks the journal with its thread, 0 to 3, so the file that wins at the end can be
            // told from the sample.
            j.checkpoint_mtime = static_cast<std::uint64_t>(t);
            // Each thread has its own writer, so distinct names cannot come from state kept inside
            // one writer object.
            JournalWriter writer(m_path);
            for (int i = 0; i < kWrites; ++i) {
                const Status written = writer.write(j);
#ifdef _WIN32
                // Windows refuses a rename over a file that another rename is replacing
                // at that moment (a run has one writer; this test has four): only the
                // final rename may fail, never the creation of the temporary file.
                if (!written && written.error().message() == "Cannot commit recovery journal")
                    continue;
#endif
                // The counter is atomic because all threads may add to it. It is checked once,
                // after the join.
                if (!written) ++failures;
            }
        });
    }
    // All writers must have finished before the file is read and the folder listed, or a temporary
    // file still in use would look like a leftover.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const Result<Journal> last = read_journal(m_path);
    ASSERT_TRUE(last) << last.error().to_string();
    // Any thread may have renamed last, so only the range is known. The sample's own time is
    // 1,700,000,000,123,456,789, so a value below 4 proves that one of the threads wrote the file,
    // and the successful read proves that it is complete.
    EXPECT_LT(last->checkpoint_mtime, std::uint64_t{kThreads});
    EXPECT_EQ(folder_names(m_dir.path()),
              std::vector<std::string>{"archive.zip.quarn-journal.json"});
}

// ---- crash safety of the replacement ----------------------------------------------------

TEST_F(JournalFile, OneWriteIsCreateWriteFlushRename) {
    // Counts the operations that could be made to fail without failing one. TearDown ends the
    // counting.
    fault::count_only();
    ASSERT_TRUE(write_journal(m_path, m_sample));
    // The next two tests address the operations by these numbers. If a write gains or loses an
    // operation, their tables have to change with this count.
    EXPECT_EQ(fault::count(), 4u);
}

// Up to the rename the old journal is untouched, and after a failure the temporary file is
// removed. A run can therefore go on from the previous checkpoint whichever step failed.
TEST_F(JournalFile, AFailedStepKeepsThePreviousJournalAndNoTemporaryFile) {
    const std::string previous = write(m_sample);
    Journal next = m_sample;
    next.active = Active{"b.bin", std::nullopt};
    const std::string io_error =
        quarn::testing::system_text(quarn::testing::SystemText::InjectedFault);
    // Only the failed rename is wrapped in a message of its own; the other three steps pass the
    // system's text on unchanged.
    const std::vector<std::pair<std::uint64_t, std::string>> steps = {
        {1, io_error},                                       // create
        {2, io_error},                                       // write
        {3, io_error},                                       // flush
        {4, "Cannot commit recovery journal: " + io_error},  // rename
    };
    for (const auto& [step, expected] : steps) {
        // With the default mode only the operation with this number fails, so the removal of the
        // temporary file that follows can still succeed.
        fault::arm(step);
        const Status written = write_journal(m_path, next);
        // Disarmed before the checks, because listing the folder goes through the platform layer
        // too.
        fault::disarm();
        ASSERT_FALSE(written) << "step " << step;
        EXPECT_EQ(written.error().to_string(), expected) << "step " << step;
        // Comparing the bytes shows that the old file was neither truncated nor rewritten, not
        // just that it can still be read.
        EXPECT_EQ(read_file(m_path), previous) << "step " << step;
        EXPECT_EQ(folder_names(m_dir.path()),
                  std::vector<std::string>{"archive.zip.quarn-journal.json"})
            << "step " << step;
    }
    EXPECT_EQ(*read_journal(m_path), m_sample);
}

// Makes the temporary file visible by letting its removal fail along with the rename.
TEST_F(JournalFile, TemporaryNameHasProcessTimeAndCounter) {
    // The rename and every later operation fail, as if the process died there: the
    // temporary file stays behind and shows its name and its complete content.
    fault::arm(4, fault::Mode::FailFrom);
    const Status written = write_journal(m_path, m_sample);
    fault::disarm();
    ASSERT_FALSE(written);
    const std::vector<std::string> names = folder_names(m_dir.path());
    // The rename never happened, so the journal's own name must be absent and the one file here is
    // the temporary one.
    ASSERT_EQ(names.size(), 1u);
    // "<journal name>.<pid>-<time ns>-<counter>.tmp"
    const std::string prefix = "archive.zip.quarn-journal.json." + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(names[0].starts_with(prefix)) << names[0];
    ASSERT_TRUE(names[0].ends_with(".tmp")) << names[0];
    // Cuts away the prefix and the four characters of ".tmp". For a process 42,
    // "...json.42-1700-3.tmp" leaves "1700-3".
    const std::string middle = names[0].substr(prefix.size(), names[0].size() - prefix.size() - 4);
    // Splits at the first dash. A further dash would end up in the counter and fail the digit
    // check below.
    const std::size_t dash = middle.find('-');
    ASSERT_NE(dash, std::string::npos) << names[0];
    const std::string time = middle.substr(0, dash);
    const std::string counter = middle.substr(dash + 1);
    // Empty text is refused separately, since a search for a character that is not a digit finds
    // nothing in it either.
    const auto decimal = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // The first character is looked at only after decimal has ruled out empty text.
    EXPECT_TRUE(decimal(time) && time[0] != '0') << names[0];
    EXPECT_TRUE(decimal(counter)) << names[0];
    std::string expected;
    ASSERT_TRUE(journal_json::serialize_envelope(m_sample, expected));
    // By the time of the rename the file already holds the whole envelope. This is what makes the
    // rename alone decide between the old and the new journal.
    EXPECT_EQ(read_file(m_dir / names[0]), expected);
}

// The writer does not create the parent folder. Creating the temporary file is the first operation
// to notice this, so the error is the plain system text without the message about committing.
TEST_F(JournalFile, AMissingFolderFailsWithTheSystemError) {
    const Status written = write_journal(m_dir / "missing" / "j.json", m_sample);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::PathNotFound));
}

// ---- reading: formatting and the checksum -----------------------------------------------

TEST_F(JournalFile, AcceptsAnyFormattingOfTheSameValues) {
    Journal j = m_sample;
    j.source = m_dir.path() / (u8"\u00e9t\u00e9 \U0001F600 \"q\" \\ \t.zip");
    j.active = Active{"b.bin", Identity{3, 4}};
    const std::string text = write(j);
    // Sorted keys, indentation, and every non-ASCII character as a \u escape
    // (surrogate pairs included).
    const std::string reformatted = json::parse(text).dump(2, ' ', true);
    // Makes sure that the text really contains a surrogate pair, here the one for U+1F600.
    // Otherwise the read below would not exercise joining the two halves.
    ASSERT_NE(reformatted.find("\\ud83d\\ude00"), std::string::npos);
    ASSERT_LT(reformatted.find("\"state\""), reformatted.find("\"source\""));
    // Space, tab, carriage return and line feed are the whitespace that JSON allows around a
    // value. Other characters, such as a form feed, are refused in a later test.
    write_file(m_path, " \r\n\t" + reformatted + "\n\t \r\n");
    const Result<Journal> back = read_journal(m_path);
    ASSERT_TRUE(back) << back.error().to_string();
    // The checksum still fits because the reader computes it from the canonical text of the values
    // it parsed, not from the bytes of the file.
    EXPECT_EQ(*back, j);
}

TEST_F(JournalFile, ChecksumCoversTheValues) {
    const std::string text = write(m_sample);
    // States the fixture text on which the first case rests, so a change of the sample shows up
    // here.
    ASSERT_NE(text.find("\"checkpoint_size\":150000,"), std::string::npos);
    const std::string checksum = sha256_hex(*journal_json::serialize_journal(m_sample));
    // An uppercase copy of the same digest is refused, so the envelope's checksum is compared
    // letter by letter. Digests inside the state may be uppercase.
    std::string upper = checksum;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one digit of checkpoint_size",
         replace_once(text, "\"checkpoint_size\":150000,", "\"checkpoint_size\":150001,")},
        {"uppercase checksum", replace_once(text, checksum, upper)},
        {"one byte of a raw record", replace_once(text, "[80,75,1,2,", "[80,75,1,3,")},
        {"escape that changes a name", replace_once(text, "\"b.bin\"", "\"b\\u002ebin\\n\"")},
        {"empty checksum", replace_once(text, checksum, "")},
    };
    for (const auto& [what, content] : cases) {
        write_file(m_path, content);
        EXPECT_EQ(read_outcome(m_path), kChecksumInvalid) << what;
        // The reader leaves a refused journal exactly as it found it.
        EXPECT_EQ(read_file(m_path), content) << what;
    }
}

// Unknown keys are dropped while parsing, so the text that the reader hashes again is that of the
// sample and the stored checksum still matches. The consequence is that a change in an unknown key
// goes unnoticed.
TEST_F(JournalFile, UnknownKeysAreIgnoredAndNotChecksummed) {
    const std::string text = write(m_sample);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"in state",
         replace_once(text, "\"version\":1,", "\"version\":1,\"note\":{\"a\":[1,{}]},")},
        {"in the envelope", replace_once(text, "{\"checksum\":", "{\"x\":null,\"checksum\":")},
        {"in a member", replace_once(text, "\"crc32\":", "\"extra\":[-1.5,true],\"crc32\":")},
        {"in an identity", replace_once(text, "\"volume\":", "\"serial\":\"s\",\"volume\":")},
        {"in a completed record", replace_once(text, "\"sha256\":", "\"mtime\":5,\"sha256\":")},
        {"escaped unknown key",
         replace_once(text, "\"version\":1,", "\"versio\\u006e2\":2,\"version\":1,")},
    };
    for (const auto& [what, content] : cases) {
        write_file(m_path, content);
        const Result<Journal> back = read_journal(m_path);
        ASSERT_TRUE(back) << what << ": " << back.error().to_string();
        EXPECT_EQ(*back, m_sample) << what;
    }
}

TEST_F(JournalFile, AbsentActiveTransactionAndIdentityReadAsNull) {
    std::string text = write(m_sample);
    // Removes the keys but keeps the checksum. It still matches because an absent record reads as
    // null, and the canonical text of null contains the removed keys again.
    text = replace_once(text, ",\"active\":null,\"transaction\":null", "");
    write_file(m_path, text);
    Result<Journal> back = read_journal(m_path);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m_sample);

    Journal partial = m_sample;
    partial.active = Active{"b.bin", std::nullopt};
    // The same rule one level deeper: an active record without the identity key equals one whose
    // identity is null.
    text = replace_once(write(partial), "{\"name\":\"b.bin\",\"identity\":null}",
                        "{\"name\":\"b.bin\"}");
    write_file(m_path, text);
    back = read_journal(m_path);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, partial);
}

// ---- reading: refused JSON ------------------------------------------------------------------

struct TextCase {
    // One refused file. The content is the complete text to write, not an edit of a valid one.
    std::string what;
    std::string content;
    std::string cause;  // a part of the cause's message
};

// The checksums are not adjusted to the edits. The expected error is nevertheless the unreadable
// journal and not the checksum, because the JSON has to be accepted in full before the values can
// be hashed.
TEST_F(JournalFile, RefusesJsonThatIsNotAJournal) {
    Journal j = m_sample;
    // Active and transaction are filled in so that the cases below can reach keys inside them; in
    // the sample both are null.
    j.active = Active{"b.bin", Identity{3, 4}};
    j.transaction = Transaction{
        70'000, {"b.bin", 4096, false, std::string(kDigestB)}, 65'536, std::string(kDigestA), {}, 0,
        {}};
    const std::string t = write(j);
    // Edits the raw text, which is needed for what a parsed document cannot hold, such as
    // duplicate keys, -0 or 01. Some edits turn the old value into the value of an unknown key
    // "x", so that the rest remains valid JSON and only the intended fault is left.
    const auto r = [&t](std::string_view from, std::string_view to) {
        return replace_once(t, from, to);
    };
    // Edits the parsed document and writes it out again. Besides removing keys it serves to
    // replace whole values that would be awkward to find in the text.
    const auto without = [&t](const std::function<void(ordered_json&)>& edit) {
        ordered_json doc = ordered_json::parse(t);
        edit(doc);
        return doc.dump();
    };
    // Grouped by kind of fault. Numbers are judged by spelling as well as by value: 200000.0 and
    // 2e5 equal the original size but are refused, since only plain unsigned integers count. The
    // limits are tried just above, for instance 65,536 for 16 bits, 4,294,967,296 for 32 bits and
    // 18,446,744,073,709,551,616 for 64 bits.
    const std::vector<TextCase> cases = {
        // duplicate keys, at every depth and however they are spelled
        {"duplicate top-level key", r("{\"checksum\":", "{\"checksum\":\"x\",\"checksum\":"),
         "duplicate key \"checksum\""},
        {"duplicate state key", r("\"version\":1,", "\"version\":1,\"version\":1,"),
         "duplicate key \"version\""},
        {"duplicate member key", r("\"is_dir\":true,", "\"is_dir\":true,\"is_dir\":true,"),
         "duplicate key \"is_dir\""},
        {"duplicate identity key", r("\"volume\":3,", "\"volume\":3,\"volume\":3,"),
         "duplicate key \"volume\""},
        {"duplicate transaction output key",
         r("\"size\":4096,\"is_dir\":false,\"sha256\"",
           "\"size\":4096,\"size\":4096,\"is_dir\":false,\"sha256\""),
         "duplicate key \"size\""},
        {"duplicate unknown key", r("\"version\":1,", "\"x\":1,\"x\":2,\"version\":1,"),
         "duplicate key \"x\""},
        {"duplicate inside an unknown value",
         r("\"version\":1,", "\"x\":[{\"a\":1,\"a\":1}],\"version\":1,"), "duplicate key \"a\""},
        {"duplicate through an escape", r("\"version\":1,", "\"version\":1,\"versio\\u006e\":1,"),
         "duplicate key \"version\""},
        // wrong types
        {"string for a number", r("\"version\":1,", "\"version\":\"1\","),
         "unexpected value type for \"version\""},
        {"boolean for a number", r("\"version\":1,", "\"version\":true,"),
         "unexpected value type for \"version\""},
        {"number for a boolean", r("\"is_dir\":true,", "\"is_dir\":1,"),
         "unexpected value type for \"is_dir\""},
        {"number for a name", r("\"name\":\"docs/\"", "\"name\":5"),
         "unexpected value type for \"name\""},
        {"null for a path", r("\"destination\":\"", "\"destination\":null,\"x\":\""),
         "unexpected value type for \"destination\""},
        {"string for raw bytes", r("\"raw_central\":[80,", "\"raw_central\":\"P\",\"x\":[80,"),
         "unexpected value type for \"raw_central\""},
        {"nested array in raw bytes", r("\"raw_central\":[80,", "\"raw_central\":[[80],"),
         "unexpected value type for \"raw_central\""},
        {"object for pending",
         without([](ordered_json& d) { d["state"]["pending"] = ordered_json::object(); }),
         "unexpected value type for \"pending\""},
        {"null for completed", without([](ordered_json& d) { d["state"]["completed"] = nullptr; }),
         "unexpected value type for \"completed\""},
        {"number as a pending member",
         without([](ordered_json& d) { d["state"]["pending"][0] = 1; }),
         "unexpected value type for \"pending\""},
        {"number for active", without([](ordered_json& d) { d["state"]["active"] = 5; }),
         "unexpected value type for \"active\""},
        {"array for an identity", without([](ordered_json& d) {
             // A braced list of two numbers becomes the array [3,4], so the identity has the right
             // numbers in the wrong container.
             d["state"]["active"]["identity"] = {3, 4};
         }),
         "unexpected value type for \"identity\""},
        {"null for the source identity",
         without([](ordered_json& d) { d["state"]["source_identity"] = nullptr; }),
         "unexpected value type for \"source_identity\""},
        {"string for a transaction",
         without([](ordered_json& d) { d["state"]["transaction"] = "x"; }),
         "unexpected value type for \"transaction\""},
        {"null for the output",
         without([](ordered_json& d) { d["state"]["transaction"]["output"] = nullptr; }),
         "unexpected value type for \"output\""},
        {"number for the checksum", without([](ordered_json& d) { d["checksum"] = 5; }),
         "unexpected value type for \"checksum\""},
        {"null state", without([](ordered_json& d) { d["state"] = nullptr; }),
         "unexpected value type for \"state\""},
        {"array at the top", "[" + t + "]", "unexpected value type for \"the journal\""},
        {"number at the top", "1", "unexpected value type for \"the journal\""},
        // numbers out of range
        {"version above 32 bits", r("\"version\":1,", "\"version\":4294967296,"),
         "number out of range for \"version\""},
        {"flags above 16 bits", r("\"flags\":2048,", "\"flags\":65536,"),
         "number out of range for \"flags\""},
        {"method above 16 bits", r("\"method\":0,", "\"method\":70000,"),
         "number out of range for \"method\""},
        {"crc32 above 32 bits", r("\"crc32\":0,", "\"crc32\":4294967296,"),
         "number out of range for \"crc32\""},
        {"byte above 255", r("\"comment\":[104,", "\"comment\":[256,"),
         "number out of range for \"comment\""},
        {"negative byte", r("\"raw_central\":[80,", "\"raw_central\":[-1,"),
         "number out of range for \"raw_central\""},
        {"negative zero", r("\"version\":1,", "\"version\":-0,"),
         "number out of range for \"version\""},
        {"above 64 bits", r("\"original_size\":200000,", "\"original_size\":18446744073709551616,"),
         "number out of range for \"original_size\""},
        {"fraction", r("\"original_size\":200000,", "\"original_size\":200000.0,"),
         "number out of range for \"original_size\""},
        {"exponent", r("\"original_size\":200000,", "\"original_size\":2e5,"),
         "number out of range for \"original_size\""},
        // missing required keys
        {"no state", without([](ordered_json& d) { d.erase("state"); }), "missing key \"state\""},
        {"no checksum", without([](ordered_json& d) { d.erase("checksum"); }),
         "missing key \"checksum\""},
        {"no version", without([](ordered_json& d) { d["state"].erase("version"); }),
         "missing key \"version\""},
        {"no pending", without([](ordered_json& d) { d["state"].erase("pending"); }),
         "missing key \"pending\""},
        {"no total_entries", without([](ordered_json& d) { d["state"].erase("total_entries"); }),
         "missing key \"total_entries\""},
        {"no raw record",
         without([](ordered_json& d) { d["state"]["pending"][1].erase("raw_central"); }),
         "missing key \"raw_central\""},
        {"no index", without([](ordered_json& d) { d["state"]["source_identity"].erase("index"); }),
         "missing key \"index\""},
        {"no completed digest",
         without([](ordered_json& d) { d["state"]["completed"][0].erase("sha256"); }),
         "missing key \"sha256\""},
        {"no active name", without([](ordered_json& d) { d["state"]["active"].erase("name"); }),
         "missing key \"name\""},
        {"no prefix digest",
         without([](ordered_json& d) { d["state"]["transaction"].erase("prefix_sha256"); }),
         "missing key \"prefix_sha256\""},
        // syntax and what surrounds the value
        {"trailing text", t + "x", "syntax error"},
        {"a second value", t + "{}", "syntax error"},
        {"form feed after the value", t + "\f", "syntax error"},
        {"byte-order mark", "\xEF\xBB\xBF" + t, "byte-order mark"},
        {"truncated", t.substr(0, t.size() - 1), "syntax error"},
        {"empty file", "", "syntax error"},
        {"comment", "/* journal */" + t, "syntax error"},
        {"leading zero", r("\"version\":1,", "\"version\":01,"), "syntax error"},
        {"invalid UTF-8 in a string", r("\"docs/\"", "\"docs\xff/\""), "syntax error"},
        {"lone surrogate escape", r("\"docs/\"", "\"docs\\ud800/\""), "surrogate"},
        {"raw control character in a string", r("\"docs/\"", "\"docs\t/\""), "syntax error"},
    };
    // All cases share the outer message, so the cause is what shows that the intended fault was
    // found and not some other one.
    for (const TextCase& c : cases) {
        write_file(m_path, c.content);
        const Result<Journal> back = read_journal(m_path);
        ASSERT_FALSE(back) << c.what;
        EXPECT_EQ(back.error().message(), kUnreadable) << c.what;
        // Ends the test when there is no cause, because the next check dereferences it.
        ASSERT_NE(back.error().cause(), nullptr) << c.what;
        // Searches for a part of the message, so the cause may add details, such as a position,
        // around it.
        EXPECT_NE(back.error().cause()->message().find(c.cause), std::string::npos)
            << c.what << ": " << back.error().to_string();
    }
}

// ---- reading: consistency rules ---------------------------------------------------------------

struct StateCase {
    // One state to judge. The edit works on a fresh copy of a valid journal, so a case describes
    // only its difference from that journal.
    std::string what;
    std::function<void(Journal&)> edit;
    std::string expected;  // "ok" or the whole error chain
};

// Gives the journal a transaction that is valid for its last pending member, as long as the cutoff
// lies above the member before it and within the checkpoint. Cases then spoil a single field. The
// list of pending members must not be empty.
void with_transaction(Journal& j, std::uint64_t cutoff) {
    // The cutoff has to be the offset of the last pending member, so the member moves along with
    // it.
    j.pending.back().header_offset = cutoff;
    // The prefix covers the first 65,536 bytes or the whole remainder if that is shorter: a cutoff
    // of 70,000 gives 65,536, a cutoff of 500 gives 500.
    j.transaction = Transaction{cutoff,
                                {"b.bin", 4096, false, std::string(kDigestB)},
                                std::min<std::uint64_t>(cutoff, 65'536),
                                std::string(kDigestA),
                                {},
                                0,
                                {}};
}

// The edited states are written with a fitting checksum, so they pass the earlier stages and only
// the consistency rules can refuse them. Cases with two faults, named "... before ...", fix the
// order of the checks by expecting the message of the first.
TEST_F(JournalFile, ChecksTheStateItReads) {
    const std::string boundary = "Invalid recovery transaction boundary";
    const std::string disagrees = "Recovery output disagrees with ZIP metadata";
    const std::string partial = "Partial output disagrees with ZIP metadata";
    const std::string record = "Invalid completed-output record";
    const std::string version = "Invalid recovery journal version or checkpoint";
    // The base state has three pending members at 0, 100 and 70,000, one completed record, a total
    // of four entries, a checkpoint of 150,000 and an original size of 200,000. Many cases sit
    // directly beside these values.
    const std::vector<StateCase> cases = {
        {"sample", [](Journal&) {}, "ok"},
        // version and checkpoint
        {"version 3", [](Journal& j) { j.version = 3; }, version},
        {"version 0", [](Journal& j) { j.version = 0; }, version},
        {"checkpoint above original", [](Journal& j) { j.checkpoint_size = j.original_size + 1; },
         version},
        {"checkpoint equal to original", [](Journal& j) { j.checkpoint_size = j.original_size; },
         "ok"},
        {"version before members",
         [](Journal& j) {
             // Both the version and the name are unacceptable. The version must be reported,
             // because the meaning of the other fields depends on it.
             j.version = 3;
             j.pending[0].name = "../x/";
         },
         version},
        // member checks
        {"unsafe pending name", [](Journal& j) { j.pending[1].name = "docs/../a.txt"; },
         "Unsafe archive path: docs/../a.txt"},
        {"pending link", [](Journal& j) { j.pending[2].external_attr = 0120777u << 16; },
         "Links and special file types are not supported: b.bin"},
        {"pending method 12", [](Journal& j) { j.pending[2].method = 12; },
         "ZIP compression method 12 is not supported in Quarn v1 (stored/deflate only): b.bin"},
        {"pending encrypted", [](Journal& j) { j.pending[2].flags |= 1; },
         "Password-protected archives are not supported in Quarn v1."},
        {"members before totals",
         [](Journal& j) {
             // The unsupported method is reported although the total of nine is wrong too.
             j.pending[2].method = 12;
             j.total_entries = 9;
         },
         "ZIP compression method 12 is not supported in Quarn v1 (stored/deflate only): b.bin"},
        // totals and order
        {"one entry too many", [](Journal& j) { j.total_entries = 5; },
         "Invalid recovery journal totals"},
        {"one entry too few", [](Journal& j) { j.total_entries = 3; },
         "Invalid recovery journal totals"},
        {"equal offsets", [](Journal& j) { j.pending[2].header_offset = 100; },
         "Invalid ZIP entry boundaries in recovery journal"},
        {"descending offsets", [](Journal& j) { std::swap(j.pending[1], j.pending[2]); },
         "Invalid ZIP entry boundaries in recovery journal"},
        {"totals before order",
         [](Journal& j) {
             // An offset of 1 after one of 100 breaks the order, and five entries break the total.
             // The total is reported first.
             j.pending[2].header_offset = 1;
             j.total_entries = 5;
         },
         "Invalid recovery journal totals"},
        // completed records
        {"unsafe completed name", [](Journal& j) { j.completed[0].name = "a/../b"; },
         "Unsafe archive path: a/../b"},
        {"reserved completed name", [](Journal& j) { j.completed[0].name = "x/CON.txt"; },
         "Windows reserved filename: x/CON.txt"},
        {"63-character digest", [](Journal& j) { j.completed[0].sha256.pop_back(); }, record},
        {"65-character digest", [](Journal& j) { j.completed[0].sha256 += "0"; }, record},
        {"digest with a non-hex letter", [](Journal& j) { j.completed[0].sha256[5] = 'g'; },
         record},
        {"empty digest on a file", [](Journal& j) { j.completed[0].sha256.clear(); }, record},
        {"uppercase digest", [](Journal& j) { j.completed[0].sha256 = std::string(64, 'A'); },
         "ok"},
        {"folder with empty digest",
         [](Journal& j) {
             // The total rises along with the new record, so the only question left is whether a
             // folder may lack a digest.
             j.completed.push_back({"e/", 0, true, ""});
             ++j.total_entries;
         },
         "ok"},
        // transaction
        {"transaction at 70,000 with 65,536", [](Journal& j) { with_transaction(j, 70'000); },
         "ok"},
        {"prefix length 70,000",
         [](Journal& j) {
             // The prefix may not be longer than 65,536, even if the cutoff leaves more bytes than
             // that.
             with_transaction(j, 70'000);
             j.transaction->prefix_length = 70'000;
         },
         boundary},
        {"short cutoff, whole prefix", [](Journal& j) { with_transaction(j, 500); }, "ok"},
        {"prefix shorter than a short cutoff",
         [](Journal& j) {
             // Below 65,536 the prefix must cover all bytes up to the cutoff, so 499 of 500 is one
             // too few.
             with_transaction(j, 500);
             j.transaction->prefix_length = 499;
         },
         boundary},
        {"cutoff at the checkpoint", [](Journal& j) { with_transaction(j, 150'000); }, "ok"},
        {"cutoff beyond the checkpoint", [](Journal& j) { with_transaction(j, 150'001); },
         boundary},
        {"cutoff not at the last member",
         [](Journal& j) {
             // One byte beyond the start of b.bin. The prefix length of 65,536 is right for either
             // cutoff, so only the mismatch with the member remains.
             with_transaction(j, 70'000);
             j.transaction->cutoff = 70'001;
         },
         boundary},
        {"output of another member",
         [](Journal& j) {
             // The output must agree in name, size and kind with the last pending member. This
             // case and the next two change one of the three each.
             with_transaction(j, 70'000);
             j.transaction->output.name = "c.bin";
         },
         disagrees},
        {"output size differs",
         [](Journal& j) {
             with_transaction(j, 70'000);
             j.transaction->output.size = 4095;
         },
         disagrees},
        {"output kind differs",
         [](Journal& j) {
             with_transaction(j, 70'000);
             j.transaction->output.is_dir = true;
         },
         disagrees},
        {"boundary before output",
         [](Journal& j) {
             // The cutoff no longer fits the member and the output has the wrong size. The
             // boundary is checked first.
             with_transaction(j, 70'000);
             j.transaction->output.size = 1;
             j.transaction->cutoff = 1;
         },
         boundary},
        {"transaction with nothing pending",
         [](Journal& j) {
             // With the list emptied the total is lowered to the one completed record. Otherwise
             // the totals would be refused before the transaction is looked at.
             with_transaction(j, 70'000);
             j.pending.clear();
             j.total_entries = 1;
         },
         "Recovery transaction has no pending entry"},
        // active
        {"active on the last member",
         [](Journal& j) {
             // Members are taken from the end of the list, so only the last pending one can be
             // active. Its identity is not compared with an existing file at this point.
             j.active = Active{"b.bin", Identity{1, 2}};
         },
         "ok"},
        {"active on another member",
         [](Journal& j) {
             // The member is pending, but it is not the last one, so no output of it can be in
             // progress yet.
             j.active = Active{"docs/a.txt", std::nullopt};
         },
         partial},
        {"active with nothing pending",
         [](Journal& j) {
             // Here too the total is lowered, so that the check of the active member is reached.
             j.active = Active{"b.bin", std::nullopt};
             j.pending.clear();
             j.total_entries = 1;
         },
         partial},
        {"transaction before active",
         [](Journal& j) {
             // Both records are wrong, and the transaction's output is reported before the active
             // member.
             with_transaction(j, 70'000);
             j.transaction->output.size = 1;
             j.active = Active{"x", std::nullopt};
         },
         disagrees},
    };
    for (const StateCase& c : cases) {
        Journal j = m_sample;
        c.edit(j);
        write(j);
        EXPECT_EQ(read_outcome(m_path), c.expected) << c.what;
    }
}

// The same approach for the version that works in steps. In its valid state 1 entry is done, the
// step cuts 2 and 1 survives, which adds up to the total of 4. The transaction's cutoff and the
// number of its outputs have to match the step.
TEST_F(JournalFile, ChecksTheStateOfAStepItReads) {
    const std::string boundary = "Invalid recovery transaction boundary";
    const std::string disagrees = "Recovery output disagrees with ZIP metadata";
    const std::string step = "Invalid recovery step";
    const std::string totals = "Invalid recovery journal totals";
    // With one of four entries done, three are left, so a step of four is refused. The step's
    // cutoff must lie below the checkpoint of 150,000; a cutoff equal to it would remove nothing.
    const std::vector<StateCase> cases = {
        {"sample", [](Journal&) {}, "ok"},
        {"at a checkpoint",
         [](Journal& j) {
             // Without a step and a transaction the counts alone describe the state, and the list
             // of pending members stays empty.
             j.step.reset();
             j.transaction.reset();
         },
         "ok"},
        {"announced step", [](Journal& j) { j.transaction.reset(); }, "ok"},
        {"survivors kept in the journal",
         [](Journal& j) {
             // The survivors may be listed in the journal itself, and then their digest is empty.
             // The one listed member matches the count of survivors and starts at 0, below the
             // cutoff of 100.
             j.pending = {raw_entry("docs/", 0)};
             j.transaction->survivors_sha256.clear();
         },
         "ok"},
        {"nonce too short", [](Journal& j) { j.step->nonce.pop_back(); }, step},
        {"nonce not hex", [](Journal& j) { j.step->nonce[0] = 'g'; }, step},
        {"empty step", [](Journal& j) { j.step->count = 0; }, step},
        {"step beyond the members left", [](Journal& j) { j.step->count = 4; }, step},
        {"step at the checkpoint length", [](Journal& j) { j.step->cutoff = j.checkpoint_size; },
         step},
        {"transaction without a step", [](Journal& j) { j.step.reset(); }, disagrees},
        {"transaction at another cutoff", [](Journal& j) { j.transaction->cutoff = 99; },
         disagrees},
        {"an output missing", [](Journal& j) { j.transaction->outputs.pop_back(); }, disagrees},
        {"prefix not the cutoff's", [](Journal& j) { j.transaction->prefix_length = 99; },
         boundary},
        {"survivors do not add up", [](Journal& j) { j.transaction->survivors = 2; }, totals},
        {"no digest of the survivors", [](Journal& j) { j.transaction->survivors_sha256.clear(); },
         boundary},
        {"kept survivor beyond the cutoff",
         [](Journal& j) { j.pending = {raw_entry("docs/", 100)}; }, boundary},
        {"pending list at a checkpoint",
         [](Journal& j) {
             // Members may be listed only together with a transaction. The step is still set here,
             // so announcing a step is not enough to allow the list.
             j.transaction.reset();
             j.pending = {raw_entry("docs/", 0)};
         },
         "Invalid ZIP entry boundaries in recovery journal"},
        {"more done than listed", [](Journal& j) { j.done_entries = 5; }, totals},
        {"more files than members", [](Journal& j) { j.done_files = 2; }, totals},
        {"unsafe output name", [](Journal& j) { j.transaction->outputs[0].name = "../x"; },
         "Unsafe archive path: ../x"},
        {"file output without digest", [](Journal& j) { j.transaction->outputs[0].sha256.clear(); },
         "Invalid completed-output record"},
    };
    for (const StateCase& c : cases) {
        Journal j = sample_step_journal(m_dir.path());
        c.edit(j);
        // The checksum is computed for the edited state, so a refusal comes from the rules and not
        // from damaged text.
        write(j);
        EXPECT_EQ(read_outcome(m_path), c.expected) << c.what;
    }
}

// ---- reading: the file itself ---------------------------------------------------------------

TEST_F(JournalFile, RefusesFilesAbove128MiB) {
    // Two sizes on either side of the limit. The different messages show whether the reader
    // stopped at the size or went on to the contents.
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {kMaxJournalSize + 1, "Recovery journal exceeds the supported metadata limit"},
        // Exactly at the limit the file is read, and its zero bytes are not JSON.
        {kMaxJournalSize, std::string(kUnreadable)},
    };
    for (const auto& [size, expected] : sizes) {
        // Clears the file of the previous pass so that create_new starts from a free name. On the
        // first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(m_path);
        auto file = platform::File::create_new(m_path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->set_length(size));  // sparse: no data blocks
        file->close();
        const Result<Journal> back = read_journal(m_path);
        ASSERT_FALSE(back);
        // Only the outer message is compared, because the unreadable journal also carries a cause
        // with the details of the syntax error.
        EXPECT_EQ(back.error().message(), expected);
    }
}

// A link is refused wherever it stands in the path, and the message names the link itself. The
// journal behind each link is valid, so nothing else can cause the refusal.
TEST_F(JournalFile, RefusesJournalsReachedThroughLinks) {
    QUARN_REQUIRE_SYMLINKS();
    write(m_sample);
    const Path file_link = m_dir / "file-link.json";
    std::filesystem::create_symlink(m_path, file_link);
    EXPECT_EQ(read_outcome(file_link),
              "Symlinks and junctions are not supported: " + file_link.string());

    const Path real_folder = m_dir / "real";
    std::filesystem::create_directory(real_folder);
    ASSERT_TRUE(write_journal(real_folder / "j.json", m_sample));
    const Path folder_link = m_dir / "folder-link";
    std::filesystem::create_symlink(real_folder, folder_link);
    // The link is the parent folder and the last component is a regular file, so checking only the
    // journal itself would not find it.
    EXPECT_EQ(read_outcome(folder_link / "j.json"),
              "Symlinks and junctions are not supported: " + folder_link.string());
    // The same file is accepted through its real folder, which ties the refusal above to the link.
    EXPECT_EQ(read_outcome(real_folder / "j.json"), "ok");
}

// A missing journal can be told from a damaged one by the kind of its error, without comparing
// message texts that differ between systems.
TEST_F(JournalFile, AMissingJournalIsNotFound) {
    const Result<Journal> back = read_journal(m_path);
    ASSERT_FALSE(back);
    EXPECT_TRUE(back.error().is_not_found());
}

}  // namespace
}  // namespace quarn::engine
