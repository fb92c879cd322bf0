/*
 * Compares the hand-written journal serializer with a second conversion through nlohmann::json.
 * The library_json overloads build the expected document key by key, and its dump must equal the
 * serializer's text byte for byte, both for the bare state and for the envelope that puts a
 * SHA-256 of that text in front of it. Other tests apply the same yardstick to string escaping, to
 * lengths measured without writing and to the list cache, which must agree with an uncached write.
 * The parser is then checked by reading written envelopes back. awkward_journal supplies the
 * extreme values that several tests share.
 */
#include "engine/journal_json.hpp"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/journal_fixtures.hpp"

namespace quarn::engine {
namespace {

using nlohmann::ordered_json;
using quarn::testing::awkward_text;
using quarn::testing::kDigestA;
using quarn::testing::kDigestB;
using quarn::testing::raw_entry;
using quarn::testing::sample_journal;
using quarn::testing::sample_step_journal;

// An independent conversion through the JSON library, field by field.
ordered_json library_json(const Identity& identity) {
    // ordered_json keeps keys in the order of insertion, so the order of these assignments is the
    // expected key order in the text. Swapping two lines here or in the other overloads breaks the
    // byte comparison, although the JSON would mean the same.
    ordered_json j;
    j["volume"] = identity.volume;
    j["index"] = identity.index;
    return j;
}

ordered_json library_json(const OutputRecord& output) {
    ordered_json j;
    j["name"] = output.name;
    j["size"] = output.size;
    j["is_dir"] = output.is_dir;
    j["sha256"] = output.sha256;
    return j;
}

ordered_json library_json(const zip_layout::RawEntry& entry) {
    ordered_json j;
    j["name"] = entry.name;
    j["header_offset"] = entry.header_offset;
    j["compressed_size"] = entry.compressed_size;
    j["size"] = entry.size;
    j["crc32"] = entry.crc32;
    j["flags"] = entry.flags;
    j["method"] = entry.method;
    j["is_dir"] = entry.is_dir;
    j["external_attr"] = entry.external_attr;
    // A vector of bytes converts to an array of numbers, so a record starting with 80, 75 is
    // dumped as [80,75,...], not as a string.
    j["raw_central"] = entry.raw_central;
    return j;
}

ordered_json library_json(const Journal& journal) {
    ordered_json j;
    j["version"] = journal.version;
    j["source"] = journal.source.string();
    j["source_identity"] = library_json(journal.source_identity);
    j["destination"] = journal.destination.string();
    j["original_size"] = journal.original_size;
    j["checkpoint_size"] = journal.checkpoint_size;
    j["checkpoint_mtime"] = journal.checkpoint_mtime;
    j["comment"] = journal.comment;
    // Set explicitly, because a key that only came into being through push_back would be missing
    // for an empty list, while the canonical text has [] there.
    j["pending"] = ordered_json::array();
    for (const auto& entry : journal.pending)
        j["pending"].push_back(library_json(entry));
    // Version 1 lists its outputs; version 2 keeps counts and the step in flight. A
    // version neither knows has every field.
    const bool first = journal.version != kJournalVersion;
    // Both flags are true for a version that is neither the first nor the current one. Such a
    // journal therefore gets completed, active, step and the done counters in a single text, which
    // lets one journal cover all fields.
    const bool second = journal.version != kFirstJournalVersion;
    if (first) {
        j["completed"] = ordered_json::array();
        for (const auto& output : journal.completed)
            j["completed"].push_back(library_json(output));
        // The null reserves the key's place before transaction. A later assignment to the same key
        // changes its value but not its position, so a present and an absent record appear at the
        // same spot.
        j["active"] = nullptr;
        if (journal.active) {
            ordered_json active;
            active["name"] = journal.active->name;
            // An active record without an identity still writes the key, with null as its value.
            active["identity"] = nullptr;
            if (journal.active->identity)
                active["identity"] = library_json(*journal.active->identity);
            j["active"] = active;
        }
    }
    j["transaction"] = nullptr;
    if (journal.transaction) {
        ordered_json transaction;
        transaction["cutoff"] = journal.transaction->cutoff;
        // The first version's single output stands between cutoff and prefix_length, while the
        // later version's outputs follow prefix_sha256. A version with all fields shows both, in
        // these two places.
        if (first) transaction["output"] = library_json(journal.transaction->output);
        transaction["prefix_length"] = journal.transaction->prefix_length;
        transaction["prefix_sha256"] = journal.transaction->prefix_sha256;
        if (second) {
            transaction["outputs"] = ordered_json::array();
            for (const auto& output : journal.transaction->outputs)
                transaction["outputs"].push_back(library_json(output));
            transaction["survivors"] = journal.transaction->survivors;
            transaction["survivors_sha256"] = journal.transaction->survivors_sha256;
        }
        j["transaction"] = transaction;
    }
    j["total_size"] = journal.total_size;
    j["total_entries"] = journal.total_entries;
    if (second) {
        // The same null-first pattern as for active: the key is present even when no step is in
        // flight.
        j["step"] = nullptr;
        if (journal.step) {
            ordered_json step;
            step["nonce"] = journal.step->nonce;
            step["cutoff"] = journal.step->cutoff;
            step["count"] = journal.step->count;
            j["step"] = step;
        }
        j["done_entries"] = journal.done_entries;
        j["done_files"] = journal.done_files;
        j["done_bytes"] = journal.done_bytes;
    }
    return j;
}

// Every kind of value, awkward text in every string and the extremes of every number.
Journal awkward_journal() {
    const std::string text = awkward_text();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    // The folder name carries the awkward text, so both source and destination, which
    // sample_journal builds below that folder, have to be escaped.
    Journal j = sample_journal("/tmp/" + text);
    j.version = std::numeric_limits<std::uint32_t>::max();
    j.source_identity = {u64_max, 0};
    j.original_size = u64_max;
    j.checkpoint_mtime = 0;
    // Appended to the sample's five comment bytes, which makes 261. The values 0 to 255 cover
    // numbers of one, two and three digits.
    for (int b = 0; b < 256; ++b)
        j.comment.push_back(static_cast<std::uint8_t>(b));
    zip_layout::RawEntry extreme = raw_entry(text, u64_max, u64_max);
    extreme.crc32 = std::numeric_limits<std::uint32_t>::max();
    extreme.flags = 0xFFFF;
    extreme.method = 0xFFFF;
    extreme.external_attr = 0xFFFFFFFF;
    j.pending.push_back(extreme);
    j.pending.push_back(raw_entry("empty raw", 1));
    // An empty record must be written as [] and still count correctly when its length is measured.
    j.pending.back().raw_central.clear();
    j.completed.push_back({text, u64_max, true, ""});
    j.active = Active{text, Identity{1, u64_max}};
    // The output's digest is the awkward text rather than 64 hex digits. This works because
    // serializing and parsing do not judge the values; the consistency rules belong to
    // read_journal.
    j.transaction =
        Transaction{u64_max, {text, 7, false, text}, 65'536, std::string(kDigestB), {}, 0, {}};
    return j;
}

TEST(CanonicalJson, MatchesTheLibraryDumpByteForByte) {
    std::vector<Journal> journals = {sample_journal("/data"), awkward_journal(),
                                     sample_step_journal("/data")};
    Journal bare;  // empty lists, null records
    journals.push_back(bare);
    Journal partial = sample_journal("/data");
    // An active record with a null identity, a combination that the other journals in the list do
    // not have.
    partial.active = Active{"b.bin", std::nullopt};
    journals.push_back(partial);

    for (const Journal& journal : journals) {
        const ordered_json state = library_json(journal);
        const Result<std::string> ours = journal_json::serialize_journal(journal);
        ASSERT_TRUE(ours) << ours.error().to_string();
        EXPECT_EQ(*ours, state.dump());

        ordered_json envelope;
        // The checksum is taken over the compact text of the state alone, and its key comes before
        // state in the envelope. Hashing the library's dump keeps the expected value independent
        // of the serializer under test.
        envelope["checksum"] = sha256_hex(state.dump());
        envelope["state"] = state;
        std::string file;
        ASSERT_TRUE(journal_json::serialize_envelope(journal, file));
        EXPECT_EQ(file, envelope.dump());
    }
}

TEST(CanonicalJson, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"\x7f", "\"\x7f\""},
        {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
    };
    for (const Case& c : cases) {
        std::string out;
        // append_string adds the surrounding quotation marks as well, so empty text gives two
        // characters.
        ASSERT_TRUE(journal_json::append_string(out, c.text));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(CanonicalJson, RefusesTextThatIsNotUtf8) {
    // The byte 0xFF cannot occur in UTF-8, and 0xC3 announces a second byte that the parenthesis
    // is not. The other two have the shape of valid sequences but encode a forbidden or needlessly
    // long value, so a check of lead and continuation bytes alone would let them pass.
    const std::vector<std::string> invalid = {"\xff", "a\xc3(", "\xed\xa0\x80" /* surrogate */,
                                              "\xc0\xaf" /* overlong */};
    for (const std::string& text : invalid) {
        Journal source = sample_journal("/data");
#ifdef _WIN32
        // A Windows name is UTF-16: what cannot become UTF-8 is a lone surrogate.
        source.source = Path(std::wstring(L"C:\\data\\") + wchar_t(0xD800));
#else
        source.source = "/data/" + text;
#endif
        Journal name = sample_journal("/data");
        name.pending[1].name = text;
        // Bad text can reach the serializer through a path or through a member name. Each route
        // gets a journal of its own, so that one refusal cannot hide the lack of the other.
        for (const Journal& journal : {source, name}) {
            const Result<std::string> out = journal_json::serialize_journal(journal);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().to_string(), "path contains invalid UTF-8 characters");
            std::string file;
            EXPECT_FALSE(journal_json::serialize_envelope(journal, file));
        }
        // The library refuses the same text.
        EXPECT_THROW((void)ordered_json(text).dump(), nlohmann::json::type_error);
    }
}

// Opening measures the journal a run would write without writing it: the counts must be
// the lengths of the texts, escapes, widest numbers, empty records and booleans included.
TEST(CanonicalJson, MeasuredLengthsAreTheLengthsOfTheWrittenTexts) {
    for (const std::string& text :
         {std::string(), std::string("plain.txt"), awkward_text(), std::string(300, '\x01')}) {
        std::string out;
        ASSERT_TRUE(journal_json::append_string(out, text));
        EXPECT_EQ(journal_json::string_length(text).value(), out.size()) << out;
    }
    EXPECT_EQ(journal_json::string_length("\xff").error().to_string(),
              "path contains invalid UTF-8 characters");

    // Brings in the members with maximum numbers, awkward names and an empty raw record. The
    // folder added next covers the boolean true, which is one character shorter than false.
    std::vector<zip_layout::RawEntry> entries = awkward_journal().pending;
    entries.push_back(raw_entry("folder/", 0));
    entries.back().is_dir = true;
    zip_layout::RawEntry every_byte = raw_entry("bytes", 10);
    for (int b = 0; b < 256; ++b)
        every_byte.raw_central.push_back(static_cast<std::uint8_t>(b));
    // The vector takes a copy, so enlarging every_byte afterwards yields a further, separate entry
    // of 3,145,728 raw bytes.
    entries.push_back(every_byte);
    // Longer than one block of the byte count.
    every_byte.raw_central.resize(3 << 20, 199);
    entries.push_back(every_byte);
    for (const zip_layout::RawEntry& entry : entries) {
        SCOPED_TRACE(entry.name);
        std::string out;
        ASSERT_TRUE(journal_json::append_raw_entry(out, entry));
        // The entry length excludes the comma between list members, and the name length includes
        // both quotation marks. largest_journal_size in the fixtures relies on this when it adds
        // one per separator and subtracts two from a name.
        const journal_json::RawEntryLength measured =
            journal_json::measure_raw_entry(entry).value();
        EXPECT_EQ(measured.entry, out.size());
        std::string name;
        ASSERT_TRUE(journal_json::append_string(name, entry.name));
        EXPECT_EQ(measured.name, name.size());
    }
}

// parse_envelope only decodes: it accepts awkward_journal, whose version and digests read_journal
// would refuse. Equality of the whole state shows that no field is lost or altered on the way.
TEST(CanonicalJson, ParsesWhatItWrites) {
    for (const Journal& journal :
         {sample_journal("/data"), awkward_journal(), Journal{}, sample_step_journal("/data")}) {
        std::string file;
        ASSERT_TRUE(journal_json::serialize_envelope(journal, file));
        const Result<Envelope> parsed = journal_json::parse_envelope(file);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(parsed->state, journal);
        EXPECT_EQ(parsed->checksum, sha256_hex(*journal_json::serialize_journal(journal)));
    }
}

// The writer's cache of list text must give exactly the bytes of a full serialization
// whatever happened to the lists since the last write: the run's own changes (the last
// pending member removed, an output record appended), but also any other change, which
// it must notice.
TEST(CanonicalJson, TextCacheGivesTheBytesOfAFullSerialization) {
    Journal journal = sample_journal("/data");
    for (unsigned i = 0; i < 6; ++i)
        journal.pending.push_back(raw_entry("more/" + std::to_string(i), 80'000 + 100u * i, 7));
    journal_json::JournalTextCache cache;
    // One cache lives through all the calls, so each step starts from the text kept by the step
    // before. The second serialization gets no cache and serves as the reference.
    const auto expect_same = [&](const char* step) {
        SCOPED_TRACE(step);
        std::string cached;
        std::string full;
        ASSERT_TRUE(journal_json::serialize_envelope(journal, cached, &cache));
        ASSERT_TRUE(journal_json::serialize_envelope(journal, full));
        EXPECT_EQ(cached, full);
    };
    expect_same("first write");
    expect_same("unchanged");
    // The list shrinks from nine members to eight here and to six below, always from the end, as
    // in a real run.
    journal.pending.pop_back();
    expect_same("last member removed");
    journal.pending.pop_back();
    journal.pending.pop_back();
    expect_same("two more removed");
    // The number of members and of raw bytes stays the same, so a cache that compared only counts
    // would return outdated text.
    journal.pending[2].raw_central[10] ^= 1;
    expect_same("a byte of a middle member's record changed");
    journal.pending[0].header_offset += 1;
    expect_same("the first member changed");
    journal.pending.push_back(raw_entry("appended", 90'000, 3));
    expect_same("a member appended");
    // The refusal comes while the last member is being written, after the members before it.
    // Whatever the cache holds at that point must not show up in the next successful write.
    journal.pending.back().name = "\xFF invalid";
    std::string failed;
    EXPECT_FALSE(journal_json::serialize_envelope(journal, failed, &cache));
    journal.pending.back().name = "fixed";
    expect_same("after a failed write");
    journal.completed.push_back({"more/5", 7, false, std::string(64, 'a')});
    expect_same("an output completed");
    journal.completed.push_back({"more/4", 7, false, std::string(64, 'b')});
    journal.completed.push_back({"more/", 0, true, ""});
    expect_same("two more completed");
    // Another change that keeps all lengths, this time in the list of output records.
    journal.completed[1].sha256[5] = 'c';
    expect_same("a digest of a middle record changed");
    journal.completed.front().name = "renamed \"quoted\"";
    expect_same("the first record changed");
    journal.completed.pop_back();
    expect_same("the last record dropped");
    journal.completed.back().name = "\xFF invalid";
    EXPECT_FALSE(journal_json::serialize_envelope(journal, failed, &cache));
    journal.completed.back().name = "fixed again";
    expect_same("after a failed write of a record");
    // An emptied list must give [] although the cache still knows the text of its former members.
    journal.pending.clear();
    expect_same("nothing pending");
    journal.completed.clear();
    expect_same("nothing completed");
    // The cache is not told that it now serves another journal; it has to find out from the
    // contents.
    journal = sample_journal("/data");
    expect_same("a different journal");
}

// Boundary values that must parse; their refusals are in the reader's tests.
TEST(CanonicalJson, ParsesTheLargestValueOfEveryNumberType) {
    Journal journal = sample_journal("/data");
    // A version no table knows: the journal holds every field.
    journal.version = 4'294'967'295u;
    std::string file;
    ASSERT_TRUE(journal_json::serialize_envelope(journal, file));
    // Editing the parsed document puts the extreme numbers into the text without using the
    // serializer, so this checks the reader on its own.
    ordered_json j = ordered_json::parse(file);
    auto& entry = j["state"]["pending"][0];
    entry["header_offset"] = std::numeric_limits<std::uint64_t>::max();
    entry["crc32"] = 4'294'967'295u;
    entry["flags"] = 65'535;
    entry["method"] = 65'535;
    entry["external_attr"] = 4'294'967'295u;
    entry["raw_central"] = {0, 255};
    j["state"]["version"] = 4'294'967'295u;
    // The edits leave the old checksum in place and parsing still succeeds. parse_envelope hands
    // the checksum over with the state, and comparing the two is left to its caller.
    const Result<Envelope> parsed = journal_json::parse_envelope(j.dump());
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    const zip_layout::RawEntry& e = parsed->state.pending[0];
    EXPECT_EQ(e.header_offset, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(e.crc32, 4'294'967'295u);
    EXPECT_EQ(e.flags, 65'535);
    EXPECT_EQ(e.method, 65'535);
    EXPECT_EQ(e.external_attr, 4'294'967'295u);
    EXPECT_EQ(e.raw_central, (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(parsed->state.version, 4'294'967'295u);
}

}  // namespace
}  // namespace quarn::engine
