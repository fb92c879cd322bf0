/*
 * Turns a Journal into its canonical JSON text and reads such text back. Both directions are
 * driven by one set of field tables: the append_value overloads walk a record's table in order to
 * write it, and EnvelopeReader looks up each key in the same table to learn where the value goes.
 * serialize_envelope writes the state behind a reserved checksum place and then fills in the
 * digest of exactly that text. parse_envelope feeds the library's event parser into the reader,
 * which keeps a stack of open containers; it returns the checksum as read and does not compare it
 * with the state. The length functions compute what the writer would produce without building it,
 * so a change to the written form has to be made in both.
 */
#include "engine/journal_json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/unicode.hpp"

namespace quarn::engine::journal_json {
namespace {

// Shared by append_string and string_length, so measuring and writing refuse the same text with
// the same message.
constexpr std::string_view kInvalidUtf8 = "path contains invalid UTF-8 characters";

// ---------------------------------------------------------------------------------
// Canonical writer
// ---------------------------------------------------------------------------------

// "0," to "255,": the text of each byte value followed by its separator, padded to
// four characters so the array writer can copy a fixed width and advance by `length`.
struct ByteText {
    std::array<char, 4> text{};
    std::uint8_t length = 0;
};

// 7 becomes "7," with length 2, 42 becomes "42," with length 3, and 255 fills all four characters.
// The tests look at the whole value and not at the single digit, so the middle zero of 207 is
// kept.
constexpr std::array<ByteText, 256> make_byte_texts() {
    std::array<ByteText, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        ByteText& entry = table[value];
        std::size_t n = 0;
        if (value >= 100) entry.text[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10) entry.text[n++] = static_cast<char>('0' + value / 10 % 10);
        entry.text[n++] = static_cast<char>('0' + value % 10);
        entry.text[n++] = ',';
        entry.length = static_cast<std::uint8_t>(n);
    }
    return table;
}

// Built at compile time with one entry for every possible byte, so a std::uint8_t can index it
// without a range check.
constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case 0x08:
            out += "\\b";
            return;
        case 0x09:
            out += "\\t";
            return;
        case 0x0A:
            out += "\\n";
            return;
        case 0x0C:
            out += "\\f";
            return;
        case 0x0D:
            out += "\\r";
            return;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
            return;
    }
}

// Bytes from 0x80 up are not escaped, so multi-byte UTF-8 characters are copied into the text
// unchanged.
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// ---------------------------------------------------------------------------------
// The records, field by field: each table below is the one place a record's keys, their
// order and where their values live are written down. The writer walks it in order for
// the canonical text, the reader looks keys up in it, and the required-key check is
// taken from it. A value's type decides how it is written and read; a field whose value
// may be null (a std::optional) may also be left out, and reads as null then. Every
// other key is required.
// ---------------------------------------------------------------------------------

template <typename Record, typename Value>
struct Field {
    using value_type = Value;
    std::string_view key;
    // A pointer to member lets the same table entry read from a const record in the writer and
    // give a writable address in the reader.
    Value Record::*member;
    // The journal versions that hold the field; the others neither write nor read it.
    // A version no table knows holds every field, so such a journal reads back whole
    // and is refused for its version, not for a missing key.
    std::uint32_t first = kFirstJournalVersion;
    std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
    // With versions 1 and 2 known, a field whose `first` is 2 is out for version 1 and in for
    // version 2, while for 0 or 3 the answer is true whatever the range says.
    constexpr bool in(std::uint32_t version) const {
        const bool known = version >= kFirstJournalVersion && version <= kJournalVersion;
        return !known || (version >= first && version <= last);
    }
};

// Record and Value are deduced from the member pointer, so a table names only the key and the
// member, and the value's type cannot drift from the struct.
template <typename Record, typename Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member) {
    return {key, member};
}
// A field of the versions from `first` to `last`.
template <typename Record, typename Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member,
                                     std::uint32_t first, std::uint32_t last = UINT32_MAX) {
    return {key, member, first, last};
}

// Left undefined on purpose of the lookup: only types with a specialization below have a `list`,
// and that is what the JournalRecord concept tests.
template <typename Record>
struct Fields;

// serialize_envelope takes its keys from this table by position, 0 for the checksum and 1 for the
// state, so the order here is relied on there as well.
template <>
struct Fields<Envelope> {
    static constexpr std::tuple list{field("checksum", &Envelope::checksum),
                                     field("state", &Envelope::state)};
};

// The order is the order of the canonical text, so moving, renaming or adding a field of an
// existing version changes the checksum computed for journals already on disk. The reader accepts
// the keys in any order. A version 1 text holds the first fourteen of these fields; version 2
// leaves out `completed` and `active` and adds the last four.
template <>
struct Fields<Journal> {
    static constexpr std::tuple list{field("version", &Journal::version),
                                     field("source", &Journal::source),
                                     field("source_identity", &Journal::source_identity),
                                     field("destination", &Journal::destination),
                                     field("original_size", &Journal::original_size),
                                     field("checkpoint_size", &Journal::checkpoint_size),
                                     field("checkpoint_mtime", &Journal::checkpoint_mtime),
                                     field("comment", &Journal::comment),
                                     field("pending", &Journal::pending),
                                     field("completed", &Journal::completed, 1, 1),
                                     field("active", &Journal::active, 1, 1),
                                     field("transaction", &Journal::transaction),
                                     field("total_size", &Journal::total_size),
                                     field("total_entries", &Journal::total_entries),
                                     field("step", &Journal::step, 2),
                                     field("done_entries", &Journal::done_entries, 2),
                                     field("done_files", &Journal::done_files, 2),
                                     field("done_bytes", &Journal::done_bytes, 2)};
};

template <>
struct Fields<Identity> {
    static constexpr std::tuple list{field("volume", &Identity::volume),
                                     field("index", &Identity::index)};
};

// measure_raw_entry walks this table too, so the type of each field needs a value_length overload
// besides its append_value and its reader shape.
template <>
struct Fields<zip_layout::RawEntry> {
    using R = zip_layout::RawEntry;
    static constexpr std::tuple list{field("name", &R::name),
                                     field("header_offset", &R::header_offset),
                                     field("compressed_size", &R::compressed_size),
                                     field("size", &R::size),
                                     field("crc32", &R::crc32),
                                     field("flags", &R::flags),
                                     field("method", &R::method),
                                     field("is_dir", &R::is_dir),
                                     field("external_attr", &R::external_attr),
                                     field("raw_central", &R::raw_central)};
};

template <>
struct Fields<OutputRecord> {
    static constexpr std::tuple list{
        field("name", &OutputRecord::name), field("size", &OutputRecord::size),
        field("is_dir", &OutputRecord::is_dir), field("sha256", &OutputRecord::sha256)};
};

// `identity` is a std::optional, so a text without that key is accepted and leaves it empty, while
// `name` must be there.
template <>
struct Fields<Active> {
    static constexpr std::tuple list{field("name", &Active::name),
                                     field("identity", &Active::identity)};
};

template <>
struct Fields<Step> {
    static constexpr std::tuple list{field("nonce", &Step::nonce), field("cutoff", &Step::cutoff),
                                     field("count", &Step::count)};
};

// The first field of every record is in every version: it opens the record's text.
template <>
struct Fields<Transaction> {
    // Version 1 writes cutoff, output, prefix_length and prefix_sha256. Version 2 leaves out
    // `output` and writes the three fields at the end instead.
    static constexpr std::tuple list{field("cutoff", &Transaction::cutoff),
                                     field("output", &Transaction::output, 1, 1),
                                     field("prefix_length", &Transaction::prefix_length),
                                     field("prefix_sha256", &Transaction::prefix_sha256),
                                     field("outputs", &Transaction::outputs, 2),
                                     field("survivors", &Transaction::survivors, 2),
                                     field("survivors_sha256", &Transaction::survivors_sha256, 2)};
};

// Keeps the record templates below away from plain values such as numbers and strings, which have
// no table.
template <typename T>
concept JournalRecord = requires {
    Fields<T>::list;
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Calls `visit` with each field of Record in order, while it returns true.
template <typename Record, typename Visit>
constexpr void for_each_field(Visit&& visit) {
    // The fold over && runs from left to right and ends at the first visit that returns false. The
    // writer uses that to stop at an error, and field_slot to stop at its match.
    std::apply([&](const auto&... each) { (void)(visit(each) && ...); }, Fields<Record>::list);
}

template <typename Record>
constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Fields<Record>::list)>;

// Keys in table order. The position in this array is also the bit number in Frame::seen and in the
// required mask, and the index that field_slot takes.
template <typename Record>
constexpr std::array<std::string_view, kFieldCount<Record>> kKeys = std::apply(
    [](const auto&... each) { return std::array<std::string_view, sizeof...(each)>{each.key...}; },
    Fields<Record>::list);

// One bit per key, in table order: the keys a record of `version` must hold.
template <typename Record>
constexpr std::uint32_t required_keys_of(std::uint32_t version) {
    static_assert(kFieldCount<Record> <= 32, "the reader keeps one bit per key");
    std::uint32_t mask = 0;
    std::uint32_t bit = 1;
    for_each_field<Record>([&](const auto& each) {
        using Value = typename std::remove_cvref_t<decltype(each)>::value_type;
        // For Transaction, version 1 needs bits 0 to 3, a mask of 0x0F, and version 2 needs all
        // seven bits but bit 1, a mask of 0x7D. The bit moves on for skipped fields too, so that
        // it keeps matching the key's position in kKeys.
        if (!is_optional<Value>::value && each.in(version)) mask |= bit;
        bit <<= 1;
        return true;
    });
    return mask;
}

// A field of another version is an unknown key to this one: its value is dropped.
template <typename Record>
void drop_other_versions(Record& record, std::uint32_t version) {
    for_each_field<Record>([&](const auto& each) {
        using Value = typename std::remove_cvref_t<decltype(each)>::value_type;
        // The reader fills such a field while the version may still be unknown, so its value has
        // already passed the type checks. Resetting it makes the record equal to one read from a
        // text without the key.
        if (!each.in(version)) record.*each.member = Value{};
        return true;
    });
}

// ---------------------------------------------------------------------------------
// Canonical writer
// ---------------------------------------------------------------------------------

// What a value is written for: the journal version, which decides the fields, and the
// lists' text cache of a writer when there is one.
struct Writing {
    // Null means that every list is written out afresh.
    JournalTextCache* cache = nullptr;
    // The default serves callers that write a single raw entry or output record. Their tables bind
    // no field to a version, so the value makes no difference to them.
    std::uint32_t version = kJournalVersion;
};

void append_value(std::string& out, bool value, const Writing&) {
    out += value ? "true" : "false";
}

// (A bool takes the non-template overload above.)
template <std::unsigned_integral T>
void append_value(std::string& out, T value, const Writing&) {
    append_unsigned(out, value);
}

// Overloads that can fail return Status and the others return void; the record and optional
// writers test that return type at compile time. Text can fail because it must be valid UTF-8.
Status append_value(std::string& out, const std::string& text, const Writing&) {
    return append_string(out, text);
}

Status append_value(std::string& out, const Path& path, const Writing&) {
    return append_string(out, path_text(path));
}

void append_value(std::string& out, const std::vector<std::uint8_t>& bytes, const Writing&) {
    append_bytes(out, bytes);
}

// These two lists have overloads of their own because they may be served from a text cache. As
// non-template functions they win over the list template declared below.
Status append_value(std::string& out, const std::vector<zip_layout::RawEntry>& pending,
                    const Writing& cache);
Status append_value(std::string& out, const std::vector<OutputRecord>& completed,
                    const Writing& cache);

template <JournalRecord Record>
Status append_value(std::string& out, const std::vector<Record>& records, const Writing& cache);

template <typename T>
Status append_value(std::string& out, const std::optional<T>& value, const Writing& cache);

// The text in front of each value: `{"key":` for the first field, `,"key":` for the
// others. Made once per record type, so a value costs one append for its key.
template <JournalRecord Record>
const std::array<std::string, kFieldCount<Record>>& key_texts() {
    // Initialized on the first call and shared afterwards. For Step the texts are `{"nonce":`,
    // `,"cutoff":` and `,"count":`.
    static const std::array<std::string, kFieldCount<Record>> texts = [] {
        std::array<std::string, kFieldCount<Record>> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = (i == 0 ? "{\"" : ",\"") + std::string(kKeys<Record>[i]) + "\":";
        return made;
    }();
    return texts;
}

// `{"key":value,...}` in table order. The text cache, when given, serves the pending
// and completed lists: the only lists of raw entries and of output records a journal
// holds.
template <JournalRecord Record>
Status append_value(std::string& out, const Record& record, const Writing& cache) {
    const std::array<std::string, kFieldCount<Record>>& keys = key_texts<Record>();
    Status status;
    std::size_t index = 0;
    for_each_field<Record>([&](const auto& each) {
        // The index advances before the version test, so a skipped field does not shift the key
        // texts of the fields after it.
        const std::string& key = keys[index++];
        if (!each.in(cache.version)) return true;
        out += key;
        // A void overload cannot fail, so `status` keeps its initial success and the walk goes on.
        if constexpr (std::is_void_v<decltype(append_value(out, record.*each.member, cache))>)
            append_value(out, record.*each.member, cache);
        else
            status = append_value(out, record.*each.member, cache);
        return status.has_value();
    });
    // The text written before the failure stays in `out`. A caller that goes on using the buffer
    // has to cut it back or clear it, as ListTextCache::append and serialize_envelope do.
    if (!status) return status;
    out += '}';
    return {};
}

template <JournalRecord Record>
Status append_value(std::string& out, const std::vector<Record>& records, const Writing& cache) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) out += ',';
        TRY(append_value(out, records[i], cache));
    }
    out += ']';
    return {};
}

Status append_value(std::string& out, const std::vector<zip_layout::RawEntry>& pending,
                    const Writing& cache) {
    if (cache.cache != nullptr) return cache.cache->pending.append(out, pending);
    // The explicit template argument selects the general list form. A plain call would pick this
    // same overload again and never end.
    return append_value<zip_layout::RawEntry>(out, pending, cache);
}

// The outputs of a transaction come through here too. Version 1 writes `completed` and version 2
// writes `outputs` in its place, so in either version the cache sees one list of output records
// per journal. Its result does not depend on this, because it compares the items themselves.
Status append_value(std::string& out, const std::vector<OutputRecord>& completed,
                    const Writing& cache) {
    if (cache.cache != nullptr) return cache.cache->completed.append(out, completed);
    return append_value<OutputRecord>(out, completed, cache);
}

template <typename T>
Status append_value(std::string& out, const std::optional<T>& value, const Writing& cache) {
    // An empty optional is written as null and its key is not left out. The canonical text
    // therefore has one form, whether the file that was read said null or lacked the key.
    if (!value) {
        out += "null";
        return {};
    }
    if constexpr (std::is_void_v<decltype(append_value(out, *value, cache))>) {
        append_value(out, *value, cache);
        return {};
    } else {
        return append_value(out, *value, cache);
    }
}

// A generous guess of the canonical length, so the text is built without regrowing.
std::size_t estimated_length(const Journal& journal) {
    // Four characters per byte is the widest form, "255,", and two per character covers the short
    // escapes. An entry with a 10-byte name and 60 raw bytes counts 256 + 20 + 240 = 516. The
    // result only goes into reserve, so a text that turns out longer is still correct and merely
    // makes the string grow.
    std::size_t length = 1024 + 4 * journal.comment.size() + 2 * path_text(journal.source).size() +
                         2 * path_text(journal.destination).size();
    for (const zip_layout::RawEntry& entry : journal.pending)
        length += 256 + 2 * entry.name.size() + 4 * entry.raw_central.size();
    for (const OutputRecord& output : journal.completed)
        length += 160 + 2 * output.name.size();
    return length;
}

// ---------------------------------------------------------------------------------
// Reader: a SAX handler that fills the records directly. Building a generic JSON tree
// first would cost about sixteen bytes per raw central byte; this keeps one.
// ---------------------------------------------------------------------------------

using Json = nlohmann::json;

// What the next value is expected to be, and where it goes.
enum class Shape : std::uint8_t {
    Skip,  // the value of an unknown key, or anything inside it
    Unsigned64,
    Unsigned32,
    Unsigned16,
    Boolean,
    Text,
    PathText,
    EnvelopeObject,
    JournalObject,
    IdentityObject,
    // The Optional shapes accept null as well as an object, and for an object they first create
    // the value inside the std::optional.
    OptionalIdentity,
    OutputObject,
    OptionalActive,
    OptionalTransaction,
    OptionalStep,
    ByteArray,
    EntryArray,
    OutputArray,
    ByteElement,    // appended to a std::vector<std::uint8_t>
    EntryElement,   // appended to a std::vector<RawEntry>
    OutputElement,  // appended to a std::vector<OutputRecord>
};

// The shape is the only record of what `target` points to, so each target_as<T> must name the very
// type from which shape_of, or the enclosing frame, derived the shape. A default slot has a null
// target and the shape Skip, for which no callback touches the target.
struct Slot {
    Slot() = default;
    Slot(Shape slot_shape, void* slot_target, std::string_view slot_key = {})
        : shape(slot_shape), target(slot_target), key(slot_key) {}
    Shape shape = Shape::Skip;
    void* target = nullptr;
    std::string_view key;  // for messages
};

// How the reader takes a value of type T.
template <typename T>
constexpr Shape shape_of() {
    // Types are matched exactly, so bool is not taken for a number. A field of a type that is not
    // listed stops the build at the final static_assert, which only fires when that branch is
    // instantiated, so the writer cannot gain a field that the reader does not understand.
    if constexpr (std::is_same_v<T, std::uint64_t>)
        return Shape::Unsigned64;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return Shape::Unsigned32;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return Shape::Unsigned16;
    else if constexpr (std::is_same_v<T, bool>)
        return Shape::Boolean;
    else if constexpr (std::is_same_v<T, std::string>)
        return Shape::Text;
    else if constexpr (std::is_same_v<T, Path>)
        return Shape::PathText;
    else if constexpr (std::is_same_v<T, Journal>)
        return Shape::JournalObject;
    else if constexpr (std::is_same_v<T, Identity>)
        return Shape::IdentityObject;
    else if constexpr (std::is_same_v<T, std::optional<Identity>>)
        return Shape::OptionalIdentity;
    else if constexpr (std::is_same_v<T, OutputRecord>)
        return Shape::OutputObject;
    else if constexpr (std::is_same_v<T, std::optional<Active>>)
        return Shape::OptionalActive;
    else if constexpr (std::is_same_v<T, std::optional<Transaction>>)
        return Shape::OptionalTransaction;
    else if constexpr (std::is_same_v<T, std::optional<Step>>)
        return Shape::OptionalStep;
    else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
        return Shape::ByteArray;
    else if constexpr (std::is_same_v<T, std::vector<zip_layout::RawEntry>>)
        return Shape::EntryArray;
    else if constexpr (std::is_same_v<T, std::vector<OutputRecord>>)
        return Shape::OutputArray;
    else
        static_assert(sizeof(T) == 0, "a journal value type the reader does not know");
}

// The record type of an open object, whichever way it was reached: a plain Identity and an
// optional one have different shapes but the same kind here.
enum class ObjectKind : std::uint8_t {
    Skip,
    Envelope,
    Journal,
    Identity,
    RawEntry,
    Output,
    Active,
    Transaction,
    Step
};

// Calls `use` with a std::type_identity of the record an object kind holds.
template <typename Use>
auto with_record(ObjectKind kind, Use&& use) {
    // Turns the run-time kind into a compile-time type. Skip has no record and would fall through
    // to Transaction at the end, so every caller handles Skip before calling. `use` must return
    // the same type for all records, because the return type is deduced from all of these calls.
    switch (kind) {
        case ObjectKind::Envelope:
            return use(std::type_identity<Envelope>{});
        case ObjectKind::Journal:
            return use(std::type_identity<Journal>{});
        case ObjectKind::Identity:
            return use(std::type_identity<Identity>{});
        case ObjectKind::RawEntry:
            return use(std::type_identity<zip_layout::RawEntry>{});
        case ObjectKind::Output:
            return use(std::type_identity<OutputRecord>{});
        case ObjectKind::Active:
            return use(std::type_identity<Active>{});
        case ObjectKind::Step:
            return use(std::type_identity<Step>{});
        case ObjectKind::Transaction:
        case ObjectKind::Skip:
            break;
    }
    return use(std::type_identity<Transaction>{});
}

std::span<const std::string_view> keys_of(ObjectKind kind) {
    if (kind == ObjectKind::Skip) return {};
    // The return type is spelled out because the key arrays differ in size from record to record;
    // as spans they all have one type.
    return with_record(kind, [](auto record) -> std::span<const std::string_view> {
        return kKeys<typename decltype(record)::type>;
    });
}

std::uint32_t required_keys(ObjectKind kind, std::uint32_t version) {
    if (kind == ObjectKind::Skip) return 0;
    return with_record(kind, [&](auto record) {
        return required_keys_of<typename decltype(record)::type>(version);
    });
}

// Where the value of field `index` of the record at `target` goes.
Slot field_slot(ObjectKind kind, void* target, std::size_t index) {
    if (kind == ObjectKind::Skip) return {};
    return with_record(kind, [&](auto type) {
        using Record = typename decltype(type)::type;
        // `target` must point to a live record of exactly the type that `kind` stands for, since
        // nothing is left at run time to check it.
        Record& record = *static_cast<Record*>(target);
        Slot slot;
        std::size_t i = 0;
        for_each_field<Record>([&](const auto& each) {
            if (i++ != index) return true;
            using Value = typename std::remove_cvref_t<decltype(each)>::value_type;
            // Index 1 of a Step, for example, gives the shape Unsigned64 and the address of its
            // `cutoff`. The slot's key is filled in by the caller.
            slot = Slot{shape_of<Value>(), &(record.*each.member)};
            return false;
        });
        return slot;
    });
}

// Separates the two messages for numbers that cannot be stored: -1 for a size is out of range,
// while -1 for a name is an unexpected type.
bool is_number_shape(Shape shape) {
    return shape == Shape::Unsigned64 || shape == Shape::Unsigned32 || shape == Shape::Unsigned16 ||
           shape == Shape::ByteElement;
}

template <typename T>
T& target_as(const Slot& slot) {
    return *static_cast<T*>(slot.target);
}

// One open object or array.
struct Frame {
    bool is_object = false;
    ObjectKind object = ObjectKind::Skip;
    Shape elements = Shape::Skip;  // arrays: the shape of each element
    void* target = nullptr;
    std::string_view key;    // the key the container was reached through
    // Bit i stands for key i of the record's table. Besides finding duplicates, the mask is
    // compared with the required keys when the object closes.
    std::uint32_t seen = 0;  // known keys met so far
    // Created at the first unknown key, so the frames of ordinary entries cost no allocation for
    // it.
    std::unique_ptr<std::unordered_set<std::string>> other_keys;  // unknown keys met so far
    Slot next;  // objects: where the value of the last key goes
};

// Each value callback asks next_slot where the value belongs, checks it against the slot's shape
// and stores it. Returning false stops the parser, and each false return goes through refuse, so
// error() holds a message whenever the parse was stopped here. The envelope is complete only after
// a parse that succeeded; before that it may be partly filled.
class EnvelopeReader final : public nlohmann::json_sax<Json> {
public:
    Envelope& envelope() { return m_envelope; }
    const std::string& error() const { return m_error; }

    bool null() override {
        const Slot slot = next_slot();
        switch (slot.shape) {
            case Shape::Skip:
                return true;
            case Shape::OptionalIdentity:
                target_as<std::optional<Identity>>(slot).reset();
                return true;
            case Shape::OptionalActive:
                target_as<std::optional<Active>>(slot).reset();
                return true;
            case Shape::OptionalTransaction:
                target_as<std::optional<Transaction>>(slot).reset();
                return true;
            case Shape::OptionalStep:
                target_as<std::optional<Step>>(slot).reset();
                return true;
            // Null for a required field, or as an element of a list, is refused like any other
            // value of the wrong type.
            default:
                return wrong_type(slot);
        }
    }

    bool boolean(bool value) override {
        const Slot slot = next_slot();
        if (slot.shape == Shape::Skip) return true;
        if (slot.shape != Shape::Boolean) return wrong_type(slot);
        target_as<bool>(slot) = value;
        return true;
    }

    // The parser reports only numbers written with a minus sign here.
    bool number_integer(number_integer_t) override {
        const Slot slot = next_slot();
        if (slot.shape == Shape::Skip) return true;
        return is_number_shape(slot.shape) ? out_of_range(slot) : wrong_type(slot);
    }

    bool number_unsigned(number_unsigned_t value) override {
        const Slot slot = next_slot();
        switch (slot.shape) {
            case Shape::Skip:
                return true;
            case Shape::Unsigned64:
                target_as<std::uint64_t>(slot) = value;
                return true;
            case Shape::Unsigned32:
                return store_narrow<std::uint32_t>(slot, value);
            case Shape::Unsigned16:
                return store_narrow<std::uint16_t>(slot, value);
            case Shape::ByteElement:
                // Refused and not truncated: 256 would otherwise be stored as the byte 0 and
                // change the raw record unnoticed.
                if (value > 255) return out_of_range(slot);
                target_as<std::vector<std::uint8_t>>(slot).push_back(
                    static_cast<std::uint8_t>(value));
                return true;
            default:
                return wrong_type(slot);
        }
    }

    // Fractions, exponents and integers beyond 64 bits all arrive here.
    bool number_float(number_float_t, const string_t&) override {
        const Slot slot = next_slot();
        if (slot.shape == Shape::Skip) return true;
        // A number in this form is refused even when its value is whole: 5.0 for a size gives
        // "number out of range".
        return is_number_shape(slot.shape) ? out_of_range(slot) : wrong_type(slot);
    }

    bool string(string_t& value) override {
        const Slot slot = next_slot();
        switch (slot.shape) {
            case Shape::Skip:
                return true;
            case Shape::Text:
                target_as<std::string>(slot) = std::move(value);
                return true;
            case Shape::PathText:
                target_as<Path>(slot) = path_from_text(value);
                return true;
            default:
                return wrong_type(slot);
        }
    }

    // JSON text has no binary values, so the parser does not call this; the interface demands it.
    bool binary(binary_t&) override { return wrong_type(next_slot()); }

    bool start_object(std::size_t) override {
        // Must be read before the new frame is pushed, because it comes from the frame that
        // encloses this object. It is a copy, so it survives when the push moves the stack's
        // storage.
        const Slot slot = next_slot();
        Frame frame;
        frame.is_object = true;
        frame.key = slot.key;
        frame.target = slot.target;
        switch (slot.shape) {
            case Shape::Skip:
                frame.object = ObjectKind::Skip;
                break;
            case Shape::EnvelopeObject:
                frame.object = ObjectKind::Envelope;
                break;
            case Shape::JournalObject:
                frame.object = ObjectKind::Journal;
                break;
            case Shape::IdentityObject:
                frame.object = ObjectKind::Identity;
                break;
            case Shape::OutputObject:
                frame.object = ObjectKind::Output;
                break;
            case Shape::OptionalIdentity:
                frame.object = ObjectKind::Identity;
                // From here on the target is the value inside the optional, and the object's
                // fields are stored directly into it.
                frame.target = &target_as<std::optional<Identity>>(slot).emplace();
                break;
            case Shape::OptionalActive:
                frame.object = ObjectKind::Active;
                frame.target = &target_as<std::optional<Active>>(slot).emplace();
                break;
            case Shape::OptionalTransaction:
                frame.object = ObjectKind::Transaction;
                frame.target = &target_as<std::optional<Transaction>>(slot).emplace();
                break;
            case Shape::OptionalStep:
                frame.object = ObjectKind::Step;
                frame.target = &target_as<std::optional<Step>>(slot).emplace();
                break;
            // The element's address stays valid while its object is open: the next
            // element is only added after this one is closed.
            case Shape::EntryElement:
                frame.object = ObjectKind::RawEntry;
                frame.target = &target_as<std::vector<zip_layout::RawEntry>>(slot).emplace_back();
                break;
            case Shape::OutputElement:
                frame.object = ObjectKind::Output;
                frame.target = &target_as<std::vector<OutputRecord>>(slot).emplace_back();
                break;
            default:
                return wrong_type(slot);
        }
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool key(string_t& name) override {
        Frame& frame = m_stack.back();
        // Clears what the previous key left behind. If this key is unknown, the Skip slot stays in
        // place and its value, with everything nested in it, is passed over.
        frame.next = Slot{};
        const std::span<const std::string_view> known = keys_of(frame.object);
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (known[i] != name) continue;
            // The shift stays below 32 because required_keys_of asserts that a table has at most
            // 32 fields.
            const std::uint32_t bit = 1u << i;
            if ((frame.seen & bit) != 0) return duplicate(name);
            frame.seen |= bit;
            frame.next = field_slot(frame.object, frame.target, i);
            // The view is of the table's key, which lives as long as the program. `name` belongs
            // to the parser and may be gone when a message needs the key.
            frame.next.key = known[i];
            return true;
        }
        // Unknown keys are ignored, but a key given twice is refused wherever it is.
        if (!frame.other_keys)
            frame.other_keys = std::make_unique<std::unordered_set<std::string>>();
        if (!frame.other_keys->insert(name).second) return duplicate(name);
        return true;
    }

    bool end_object() override {
        const Frame& frame = m_stack.back();
        // Which keys the journal and its transaction must hold depends on the version,
        // known only once the journal's object is complete.
        if (frame.object == ObjectKind::Transaction) {
            // The transaction closes before the journal around it, and the version key may still
            // follow, so its mask is set aside here and checked when the journal closes. A second
            // transaction cannot overwrite it, because a repeated key is refused.
            m_transaction_seen = frame.seen;
        } else if (frame.object == ObjectKind::Journal) {
            Journal& journal = *static_cast<Journal*>(frame.target);
            // If the version key itself is missing, journal.version still holds its default. The
            // check then reports "version", since that is bit 0 and the lowest missing bit is
            // named.
            if (!check_keys(ObjectKind::Journal, frame.seen, journal.version)) return false;
            if (journal.transaction &&
                !check_keys(ObjectKind::Transaction, m_transaction_seen, journal.version))
                return false;
            // Comes after the key checks and before the frame is popped, while the journal's
            // address is still at hand. The transaction needs its own pass, as resetting the
            // journal's fields does not reach into it.
            drop_other_versions(journal, journal.version);
            if (journal.transaction) drop_other_versions(*journal.transaction, journal.version);
        } else if (!check_keys(frame.object, frame.seen, kJournalVersion)) {
            return false;
        }
        // `frame` refers into the stack, so this has to be the last step.
        m_stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) override {
        const Slot slot = next_slot();
        Frame frame;
        // Kept so that an error in an element names the list: a bad byte in the comment is
        // reported for "comment".
        frame.key = slot.key;
        frame.target = slot.target;
        switch (slot.shape) {
            case Shape::Skip:
                frame.elements = Shape::Skip;
                break;
            case Shape::ByteArray:
                // The target remains the vector itself, and each element is appended to it by the
                // callback that receives it. The same pattern holds for the two lists of records
                // below.
                frame.elements = Shape::ByteElement;
                break;
            case Shape::EntryArray:
                frame.elements = Shape::EntryElement;
                break;
            case Shape::OutputArray:
                frame.elements = Shape::OutputElement;
                break;
            default:
                return wrong_type(slot);
        }
        m_stack.push_back(std::move(frame));
        return true;
    }

    bool end_array() override {
        m_stack.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its sentence.
        std::string_view text = error.what();
        // A message without such a tag is kept whole.
        if (const std::size_t tag_end = text.find("] "); tag_end != std::string_view::npos)
            text.remove_prefix(tag_end + 2);
        return refuse(std::string(text));
    }

private:
    bool check_keys(ObjectKind object, std::uint32_t seen, std::uint32_t version) {
        // A Step with seen bits 101 against a required mask of 111 leaves 010. countr_zero then
        // gives 1, and the message names "cutoff".
        const std::uint32_t missing = required_keys(object, version) & ~seen;
        if (object == ObjectKind::Skip || missing == 0) return true;
        const auto first = static_cast<std::size_t>(std::countr_zero(missing));
        return refuse("missing key \"" + std::string(keys_of(object)[first]) + "\"");
    }

    Slot next_slot() {
        // With nothing open, the next value is the whole document. It must be an object; a list or
        // a number at the top is refused with a message about "the journal".
        if (m_stack.empty()) return {Shape::EnvelopeObject, &m_envelope, "the journal"};
        const Frame& frame = m_stack.back();
        // An object's slot was set by the key callback, which the parser calls before each value.
        // An array gives the same slot for every element.
        if (frame.is_object) return frame.next;
        return {frame.elements, frame.target, frame.key};
    }

    template <typename T>
    bool store_narrow(const Slot& slot, std::uint64_t value) {
        // The test comes before the cast: for a 16-bit field 65536 is refused, where the cast
        // alone would store 0.
        if (value > std::numeric_limits<T>::max()) return out_of_range(slot);
        target_as<T>(slot) = static_cast<T>(value);
        return true;
    }

    bool wrong_type(const Slot& slot) {
        return refuse("unexpected value type for \"" + std::string(slot.key) + "\"");
    }
    bool out_of_range(const Slot& slot) {
        return refuse("number out of range for \"" + std::string(slot.key) + "\"");
    }
    bool duplicate(const std::string& name) { return refuse("duplicate key \"" + name + "\""); }
    bool refuse(std::string message) {
        m_error = std::move(message);
        return false;
    }

    Envelope m_envelope;
    std::uint32_t m_transaction_seen = 0;
    // Grows by one frame per open object or array, including those inside skipped values, so each
    // closing callback pops its own frame.
    std::vector<Frame> m_stack;
    std::string m_error;
};

}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) {
    // digits10 is 19 for 64 bits, so there are 20 places. The largest value, 18446744073709551615,
    // has 20 digits, so to_chars cannot run out of room and its error code needs no test.
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '[';
    // Without this test an empty list would reach the removal of the last ',' below and lose the
    // '[' instead.
    if (!bytes.empty()) {
        const std::size_t start = out.size();
        // Room for the widest form, "255," per byte; the slack also takes each
        // fixed four-character copy.
        out.resize(start + 4 * bytes.size());
        // Taken after the resize, which may move the string's storage.
        char* cursor = out.data() + start;
        for (const std::uint8_t byte : bytes) {
            const ByteText& entry = kByteTexts[byte];
            std::memcpy(cursor, entry.text.data(), entry.text.size());
            cursor += entry.length;
        }
        // For the bytes 7 and 42 the string first grows by eight. "7," moves the cursor by two and
        // "42," by three, so it stands five past the start, and dropping one more leaves "7,42".
        // The difference is taken from the beginning of `out`, so text in front of the list is
        // kept.
        out.resize(static_cast<std::size_t>(cursor - out.data()) - 1);  // the last ','
    }
    out += ']';
}

Status append_string(std::string& out, std::string_view text) {
    // Checked before anything is written, so a refused text leaves `out` as it was.
    if (!formats::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    out += '"';
    // Characters that need no escape are copied in whole runs. For a"b the run "a" is flushed at
    // the quotation mark, its escape follows, and the run "b" is flushed after the loop.
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out.append(text.data() + run_start, i - run_start);
        append_escape(out, c);
        run_start = i + 1;
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
    return {};
}

// Writes the same text that the entry has as an element of the pending list, and measure_raw_entry
// gives its length.
Status append_raw_entry(std::string& out, const zip_layout::RawEntry& entry) {
    return append_value(out, entry, Writing{});
}

namespace {

std::uint64_t unsigned_length(std::uint64_t value) {
    // Starts at 1 so that 0 counts as one digit. For 255 the loop divides twice, which gives 3.
    std::uint64_t length = 1;
    for (; value >= 10; value /= 10)
        ++length;
    return length;
}

// Mirrors append_escape and, like it, expects a character for which needs_escape is true: two
// characters for the short forms, six for the rest.
std::uint64_t escape_length(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0C:
        case 0x0D:
            return 2;
        default:
            return 6;  // \u00xx
    }
}

// Brackets, each byte's decimal digits, and a ',' between two bytes. The digits are
// counted without a table lookup, so the loop can run over whole vectors of bytes.
std::uint64_t bytes_length(std::span<const std::uint8_t> bytes) {
    // Every byte has at least one digit, and the loop adds only the second and third. For 7, 42
    // and 255 that is 3 + 3 = 6 digits, and with two brackets and two commas the result is 10, the
    // length of "[7,42,255]".
    std::uint64_t digits = bytes.size();
    // A byte adds at most 2, so a block adds at most 2,097,152, which fits easily.
    constexpr std::size_t kBlock = 1 << 20;  // a 32-bit count cannot overflow in a block
    for (std::size_t start = 0; start < bytes.size(); start += kBlock) {
        std::uint32_t more = 0;
        for (const std::uint8_t byte : bytes.subspan(start, std::min(kBlock, bytes.size() - start)))
            more += (byte >= 10 ? 1u : 0u) + (byte >= 100 ? 1u : 0u);
        digits += more;
    }
    // The empty case is separate because size() - 1 would wrap around; "[]" has length 2.
    return 2 + digits + (bytes.empty() ? 0 : bytes.size() - 1);
}

}  // namespace

Result<std::uint64_t> string_length(std::string_view text) {
    if (!formats::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    std::uint64_t length = 2 + text.size();  // the quotation marks
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // One is taken off because text.size() has already counted the character itself. For a"b
        // the sum is 2 + 3 + 1 = 6.
        if (needs_escape(byte)) length += escape_length(byte) - 1;
    }
    return length;
}

namespace {

// The exact lengths of what append_value writes, for the value types of a raw entry.
Result<std::uint64_t> value_length(const std::string& text) {
    // All overloads return a Result, even those that cannot fail, so measure_raw_entry can treat
    // each field alike.
    return string_length(text);
}
Result<std::uint64_t> value_length(bool value) {
    return value ? 4 : 5;  // true, false
}
// (A bool takes the non-template overload above.)
template <std::unsigned_integral T>
Result<std::uint64_t> value_length(T value) {
    return unsigned_length(value);
}
Result<std::uint64_t> value_length(const std::vector<std::uint8_t>& bytes) {
    return bytes_length(bytes);
}

}  // namespace

Result<RawEntryLength> measure_raw_entry(const zip_layout::RawEntry& entry) {
    std::uint64_t length = 1;  // the closing brace
    Status status;
    for_each_field<zip_layout::RawEntry>([&](const auto& each) {
        // '{' or ',', the key in quotation marks, ':', then the value.
        length += 1 + each.key.size() + 3;
        const Result<std::uint64_t> value = value_length(entry.*each.member);
        if (!value) {
            status = fail(value.error());
            return false;
        }
        length += *value;
        return true;
    });
    TRY(std::move(status));
    // Measured once more because the sum above no longer shows the name's share. This length
    // includes the quotation marks and the escapes.
    const std::uint64_t name = TRY(string_length(entry.name));
    return RawEntryLength{length, name};
}

Status append_output_record(std::string& out, const OutputRecord& output) {
    return append_value(out, output, Writing{});
}

template <typename Item>
Status ListTextCache<Item>::append(std::string& out, std::span<const Item> items) {
    std::size_t kept = 0;
    // Only the common beginning of the old and the new list is reused, which suits lists that
    // change at their end. With A, B, C cached and A, B, D given, `kept` is 2, ",C" is cut off and
    // ",D" is written. Items are compared in full, so a changed item in the middle is noticed and
    // written again with all that follow it.
    while (kept < m_items.size() && kept < items.size() && m_items[kept] == items[kept])
        ++kept;
    m_items.resize(kept);
    m_ends.resize(kept);
    // m_ends[i] is the length of m_text after item i, with the commas before it. m_ends has just
    // been shortened, so its last element is the end of the last kept item.
    m_text.resize(kept == 0 ? 0 : m_ends.back());
    for (std::size_t i = kept; i < items.size(); ++i) {
        if (i != 0) m_text += ',';
        if (auto appended = append_value(m_text, items[i], Writing{}); !appended) {
            // Takes back the comma and any part of the failed item. The three members then agree
            // again on the items that did succeed, and the cache can be used for the next call.
            // `out` has not been touched yet.
            m_text.resize(m_ends.empty() ? 0 : m_ends.back());
            return appended;
        }
        m_items.push_back(items[i]);
        m_ends.push_back(m_text.size());
    }
    out += '[';
    out += m_text;
    out += ']';
    return {};
}

// The body of append is defined in this source file, so the types used elsewhere are instantiated
// here. Another item type would need a line of its own.
template class ListTextCache<zip_layout::RawEntry>;
template class ListTextCache<OutputRecord>;

Status append_journal(std::string& out, const Journal& journal) {
    // The journal's own version selects the fields, not kJournalVersion, so a version 1 journal is
    // written in its version 1 form.
    return append_value(out, journal, Writing{nullptr, journal.version});
}

// Gives the bare state without the envelope: the same text over which serialize_envelope takes its
// digest, with or without a cache.
Result<std::string> serialize_journal(const Journal& journal) {
    std::string text;
    text.reserve(estimated_length(journal));
    TRY(append_journal(text, journal));
    return text;
}

Status serialize_envelope(const Journal& journal, std::string& out, JournalTextCache* cache) {
    // {"checksum":"<digest>","state":<state>}, keys from the envelope's table.
    static const std::string kHead = "{\"" + std::string(kKeys<Envelope>[0]) + "\":\"";
    static const std::string kMiddle = "\",\"" + std::string(kKeys<Envelope>[1]) + "\":";
    static constexpr std::size_t kDigestLength = 64;
    // Keeps the capacity, so a buffer passed in again at each write seldom has to grow. After a
    // failure it holds an unfinished text.
    out.clear();
    out.reserve(estimated_length(journal) + kHead.size() + kDigestLength + kMiddle.size() + 1);
    // The digest's place is reserved first and filled once the state behind it is known.
    out += kHead;
    // Exactly as long as the digest, so the later replacement does not move the state behind it.
    out.append(kDigestLength, '0');
    out += kMiddle;
    const std::size_t state_start = out.size();
    TRY(append_value(out, journal, Writing{cache, journal.version}));
    // Computed before the envelope's closing brace is added, so the digest covers the state's text
    // and nothing around it.
    const std::string digest =
        sha256_hex(std::string_view(out).substr(state_start, out.size() - state_start));
    // `out` was empty at the start, so the digest's place begins right after the head.
    out.replace(kHead.size(), kDigestLength, digest);
    out += '}';
    return {};
}

Result<Envelope> parse_envelope(std::string_view text) {
    // The file is JSON text and nothing else; the library would skip a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark is not allowed");
    EnvelopeReader reader;
    bool parsed = false;
    try {
        // Text after the closing brace is refused as well, since the library parses strictly by
        // default. Syntax errors reach the reader's parse_error and end in a false result; the
        // catch is for exceptions that the library throws itself.
        parsed = Json::sax_parse(text.data(), text.data() + text.size(), &reader);
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    if (!parsed) return fail(reader.error());
    // envelope() returns a reference, so without the move all lists would be copied. The reader is
    // not used again.
    return std::move(reader.envelope());
}

}  // namespace quarn::engine::journal_json
