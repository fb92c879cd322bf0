// The JSON form of the recovery journal.
//
// Canonical serialization, which the checksum covers, so writer and checker must
// produce exactly the same bytes: no whitespace; keys always present, in record
// order; integers in plain decimal; byte strings as arrays of decimal byte values;
// strings in UTF-8 with only the quotation mark, the reverse solidus and U+0000 to
// U+001F escaped (\b \t \n \f \r where they exist, else \u00xx in lowercase hex).
// These are exactly the bytes nlohmann::ordered_json::dump() gives for the same
// values; the serializer is written out by hand because a version 1 journal, which
// holds the raw central record of every pending member, is rewritten at every step.
//
// One table per record (journal_json.cpp) names its keys in order and the versions that
// hold each; the writer, the reader and the required-key check all follow it, for both
// versions.
//
// Reading accepts any JSON with the same values (whitespace, key order, escapes,
// unknown keys) and refuses syntax errors, trailing content, wrong types, numbers
// out of range, missing required keys and any key given twice at any depth.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/journal.hpp"
#include "platform/error.hpp"

namespace quarn::engine::journal_json {

// Each append_* writes the canonical text of one value at the end of `out`. Strings
// that are not valid UTF-8 fail with "path contains invalid UTF-8 characters" (every
// string in a journal is a path, a member name or a hex digest); `out` then holds
// partial text.
void append_unsigned(std::string& out, std::uint64_t value);
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes);
Status append_string(std::string& out, std::string_view text);
// Pending members are serialized one by one, so their text could be kept between
// writes: a run changes the pending list only by removing its last member.
Status append_raw_entry(std::string& out, const zip_layout::RawEntry& entry);
Status append_output_record(std::string& out, const OutputRecord& output);
Status append_journal(std::string& out, const Journal& journal);

// The exact lengths of the texts append_string and append_raw_entry write, counted
// without writing them: the journal a run would write is measured this way when an
// archive is opened, where building its text would cost more than the listing itself.
Result<std::uint64_t> string_length(std::string_view text);
struct RawEntryLength {
    std::uint64_t entry = 0;  // of append_raw_entry's text
    std::uint64_t name = 0;   // of the name's text within it, quotation marks included
};
Result<RawEntryLength> measure_raw_entry(const zip_layout::RawEntry& entry);

// The canonical text of a journal list, kept from one write to the next. A run changes
// its pending list only by removing the last member and its completed list only by
// adding one at the end, so the text of the others can be reused instead of rebuilt:
// the raw central records, written as decimal byte arrays, are most of a journal's
// text, and the completed records (names checked as UTF-8 and escaped, digests) grow
// with every member. Every item is compared with the one its text was made from
// before the text is reused, so any other change simply rebuilds from there.
template <typename Item>
class ListTextCache {
public:
    // Appends the canonical array of `items` to `out`. On failure `out` holds partial
    // text and the cache keeps only what is known to be right.
    Status append(std::string& out, std::span<const Item> items);

private:
    std::vector<Item> m_items;        // the items m_text was made from
    std::vector<std::size_t> m_ends;  // where each item's text ends in m_text
    std::string m_text;               // "i0,i1,...", without the brackets
};

// The cached lists of one journal writer.
struct JournalTextCache {
    ListTextCache<zip_layout::RawEntry> pending;
    ListTextCache<OutputRecord> completed;
};

// The canonical text of a journal state: the bytes the checksum is taken over.
Result<std::string> serialize_journal(const Journal& journal);
// Replaces `out` with the whole journal file: the canonical envelope holding the
// state and its checksum. The state is serialized once, straight into place, taking
// the lists' text from `cache` when one is given.
Status serialize_envelope(const Journal& journal, std::string& out,
                          JournalTextCache* cache = nullptr);

// Parses journal file text into its values. Checks the JSON and the types only; the
// checksum and the consistency rules are the reader's (read_journal).
Result<Envelope> parse_envelope(std::string_view text);

}  // namespace quarn::engine::journal_json
