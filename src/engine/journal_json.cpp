#include "engine/journal_json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/unicode.hpp"

namespace quarn::engine::journal_json {
namespace {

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

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

void append_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void append_identity(std::string& out, const Identity& identity) {
    out += "{\"volume\":";
    append_unsigned(out, identity.volume);
    out += ",\"index\":";
    append_unsigned(out, identity.index);
    out += '}';
}

Status append_path(std::string& out, const Path& path) {
    return append_string(out, path_text(path));
}

Status append_active(std::string& out, const std::optional<Active>& active) {
    if (!active) {
        out += "null";
        return {};
    }
    out += "{\"name\":";
    TRY(append_string(out, active->name));
    out += ",\"identity\":";
    if (active->identity)
        append_identity(out, *active->identity);
    else
        out += "null";
    out += '}';
    return {};
}

Status append_transaction(std::string& out, const std::optional<Transaction>& transaction) {
    if (!transaction) {
        out += "null";
        return {};
    }
    out += "{\"cutoff\":";
    append_unsigned(out, transaction->cutoff);
    out += ",\"output\":";
    TRY(append_output_record(out, transaction->output));
    out += ",\"prefix_length\":";
    append_unsigned(out, transaction->prefix_length);
    out += ",\"prefix_sha256\":";
    TRY(append_string(out, transaction->prefix_sha256));
    out += '}';
    return {};
}

Status append_pending(std::string& out, std::span<const zip_layout::RawEntry> pending) {
    out += '[';
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (i != 0) out += ',';
        TRY(append_raw_entry(out, pending[i]));
    }
    out += ']';
    return {};
}

Status append_completed(std::string& out, std::span<const OutputRecord> completed) {
    out += '[';
    for (std::size_t i = 0; i < completed.size(); ++i) {
        if (i != 0) out += ',';
        TRY(append_output_record(out, completed[i]));
    }
    out += ']';
    return {};
}

// A generous guess of the canonical length, so the text is built without regrowing.
std::size_t estimated_length(const Journal& journal) {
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
    OptionalIdentity,
    OutputObject,
    OptionalActive,
    OptionalTransaction,
    ByteArray,
    EntryArray,
    OutputArray,
    ByteElement,    // appended to a std::vector<std::uint8_t>
    EntryElement,   // appended to a std::vector<RawEntry>
    OutputElement,  // appended to a std::vector<OutputRecord>
};

struct Slot {
    Slot() = default;
    Slot(Shape slot_shape, void* slot_target, std::string_view slot_key = {})
        : shape(slot_shape), target(slot_target), key(slot_key) {}
    Shape shape = Shape::Skip;
    void* target = nullptr;
    std::string_view key;  // for messages
};

enum class ObjectKind : std::uint8_t {
    Skip,
    Envelope,
    Journal,
    Identity,
    RawEntry,
    Output,
    Active,
    Transaction
};

constexpr std::array<std::string_view, 2> kEnvelopeKeys = {"checksum", "state"};
constexpr std::array<std::string_view, 14> kJournalKeys = {
    "version",         "source",           "source_identity", "destination",  "original_size",
    "checkpoint_size", "checkpoint_mtime", "comment",         "pending",      "completed",
    "active",          "transaction",      "total_size",      "total_entries"};
constexpr std::array<std::string_view, 2> kIdentityKeys = {"volume", "index"};
constexpr std::array<std::string_view, 10> kEntryKeys = {
    "name",  "header_offset", "compressed_size", "size",          "crc32",
    "flags", "method",        "is_dir",          "external_attr", "raw_central"};
constexpr std::array<std::string_view, 4> kOutputKeys = {"name", "size", "is_dir", "sha256"};
constexpr std::array<std::string_view, 2> kActiveKeys = {"name", "identity"};
constexpr std::array<std::string_view, 4> kTransactionKeys = {"cutoff", "output", "prefix_length",
                                                              "prefix_sha256"};

constexpr std::uint32_t kJournalActiveBit = 1u << 10;
constexpr std::uint32_t kJournalTransactionBit = 1u << 11;
constexpr std::uint32_t kActiveNameBit = 1u << 0;

static_assert(kJournalKeys[10] == "active" && kJournalKeys[11] == "transaction");
static_assert(kActiveKeys[0] == "name");

constexpr std::uint32_t all_keys(std::size_t count) {
    return static_cast<std::uint32_t>((std::uint64_t{1} << count) - 1);
}

std::span<const std::string_view> keys_of(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Envelope:
            return kEnvelopeKeys;
        case ObjectKind::Journal:
            return kJournalKeys;
        case ObjectKind::Identity:
            return kIdentityKeys;
        case ObjectKind::RawEntry:
            return kEntryKeys;
        case ObjectKind::Output:
            return kOutputKeys;
        case ObjectKind::Active:
            return kActiveKeys;
        case ObjectKind::Transaction:
            return kTransactionKeys;
        case ObjectKind::Skip:
            break;
    }
    return {};
}

// Keys whose absence makes the file unreadable: all but `active` and `transaction`
// of the state and `identity` of an active record, which read as null when absent.
std::uint32_t required_keys(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Journal:
            return all_keys(kJournalKeys.size()) & ~(kJournalActiveBit | kJournalTransactionBit);
        case ObjectKind::Active:
            return kActiveNameBit;
        default:
            return all_keys(keys_of(kind).size());
    }
}

Slot envelope_field(Envelope& envelope, std::size_t index) {
    if (index == 0) return {Shape::Text, &envelope.checksum};
    return {Shape::JournalObject, &envelope.state};
}

Slot journal_field(Journal& journal, std::size_t index) {
    switch (index) {
        case 0:
            return {Shape::Unsigned32, &journal.version};
        case 1:
            return {Shape::PathText, &journal.source};
        case 2:
            return {Shape::IdentityObject, &journal.source_identity};
        case 3:
            return {Shape::PathText, &journal.destination};
        case 4:
            return {Shape::Unsigned64, &journal.original_size};
        case 5:
            return {Shape::Unsigned64, &journal.checkpoint_size};
        case 6:
            return {Shape::Unsigned64, &journal.checkpoint_mtime};
        case 7:
            return {Shape::ByteArray, &journal.comment};
        case 8:
            return {Shape::EntryArray, &journal.pending};
        case 9:
            return {Shape::OutputArray, &journal.completed};
        case 10:
            return {Shape::OptionalActive, &journal.active};
        case 11:
            return {Shape::OptionalTransaction, &journal.transaction};
        case 12:
            return {Shape::Unsigned64, &journal.total_size};
        default:
            return {Shape::Unsigned64, &journal.total_entries};
    }
}

Slot identity_field(Identity& identity, std::size_t index) {
    if (index == 0) return {Shape::Unsigned64, &identity.volume};
    return {Shape::Unsigned64, &identity.index};
}

Slot entry_field(zip_layout::RawEntry& entry, std::size_t index) {
    switch (index) {
        case 0:
            return {Shape::Text, &entry.name};
        case 1:
            return {Shape::Unsigned64, &entry.header_offset};
        case 2:
            return {Shape::Unsigned64, &entry.compressed_size};
        case 3:
            return {Shape::Unsigned64, &entry.size};
        case 4:
            return {Shape::Unsigned32, &entry.crc32};
        case 5:
            return {Shape::Unsigned16, &entry.flags};
        case 6:
            return {Shape::Unsigned16, &entry.method};
        case 7:
            return {Shape::Boolean, &entry.is_dir};
        case 8:
            return {Shape::Unsigned32, &entry.external_attr};
        default:
            return {Shape::ByteArray, &entry.raw_central};
    }
}

Slot output_field(OutputRecord& output, std::size_t index) {
    switch (index) {
        case 0:
            return {Shape::Text, &output.name};
        case 1:
            return {Shape::Unsigned64, &output.size};
        case 2:
            return {Shape::Boolean, &output.is_dir};
        default:
            return {Shape::Text, &output.sha256};
    }
}

Slot active_field(Active& active, std::size_t index) {
    if (index == 0) return {Shape::Text, &active.name};
    return {Shape::OptionalIdentity, &active.identity};
}

Slot transaction_field(Transaction& transaction, std::size_t index) {
    switch (index) {
        case 0:
            return {Shape::Unsigned64, &transaction.cutoff};
        case 1:
            return {Shape::OutputObject, &transaction.output};
        case 2:
            return {Shape::Unsigned64, &transaction.prefix_length};
        default:
            return {Shape::Text, &transaction.prefix_sha256};
    }
}

Slot field_slot(ObjectKind kind, void* target, std::size_t index) {
    switch (kind) {
        case ObjectKind::Envelope:
            return envelope_field(*static_cast<Envelope*>(target), index);
        case ObjectKind::Journal:
            return journal_field(*static_cast<Journal*>(target), index);
        case ObjectKind::Identity:
            return identity_field(*static_cast<Identity*>(target), index);
        case ObjectKind::RawEntry:
            return entry_field(*static_cast<zip_layout::RawEntry*>(target), index);
        case ObjectKind::Output:
            return output_field(*static_cast<OutputRecord*>(target), index);
        case ObjectKind::Active:
            return active_field(*static_cast<Active*>(target), index);
        case ObjectKind::Transaction:
            return transaction_field(*static_cast<Transaction*>(target), index);
        case ObjectKind::Skip:
            break;
    }
    return {};
}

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
    std::uint32_t seen = 0;  // known keys met so far
    std::unique_ptr<std::unordered_set<std::string>> other_keys;  // unknown keys met so far
    Slot next;  // objects: where the value of the last key goes
};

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

    bool binary(binary_t&) override { return wrong_type(next_slot()); }

    bool start_object(std::size_t) override {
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
        frame.next = Slot{};
        const std::span<const std::string_view> known = keys_of(frame.object);
        for (std::size_t i = 0; i < known.size(); ++i) {
            if (known[i] != name) continue;
            const std::uint32_t bit = 1u << i;
            if ((frame.seen & bit) != 0) return duplicate(name);
            frame.seen |= bit;
            frame.next = field_slot(frame.object, frame.target, i);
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
        const std::uint32_t missing = required_keys(frame.object) & ~frame.seen;
        if (frame.object != ObjectKind::Skip && missing != 0) {
            const auto first = static_cast<std::size_t>(std::countr_zero(missing));
            return refuse("missing key \"" + std::string(keys_of(frame.object)[first]) + "\"");
        }
        m_stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) override {
        const Slot slot = next_slot();
        Frame frame;
        frame.key = slot.key;
        frame.target = slot.target;
        switch (slot.shape) {
            case Shape::Skip:
                frame.elements = Shape::Skip;
                break;
            case Shape::ByteArray:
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
        if (const std::size_t tag_end = text.find("] "); tag_end != std::string_view::npos)
            text.remove_prefix(tag_end + 2);
        return refuse(std::string(text));
    }

private:
    Slot next_slot() {
        if (m_stack.empty()) return {Shape::EnvelopeObject, &m_envelope, "the journal"};
        const Frame& frame = m_stack.back();
        if (frame.is_object) return frame.next;
        return {frame.elements, frame.target, frame.key};
    }

    template <typename T>
    bool store_narrow(const Slot& slot, std::uint64_t value) {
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
    std::vector<Frame> m_stack;
    std::string m_error;
};

}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) {
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '[';
    if (!bytes.empty()) {
        const std::size_t start = out.size();
        // Room for the widest form, "255," per byte; the slack also takes each
        // fixed four-character copy.
        out.resize(start + 4 * bytes.size());
        char* cursor = out.data() + start;
        for (const std::uint8_t byte : bytes) {
            const ByteText& entry = kByteTexts[byte];
            std::memcpy(cursor, entry.text.data(), entry.text.size());
            cursor += entry.length;
        }
        out.resize(static_cast<std::size_t>(cursor - out.data()) - 1);  // the last ','
    }
    out += ']';
}

Status append_string(std::string& out, std::string_view text) {
    if (!formats::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    out += '"';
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

Status append_raw_entry(std::string& out, const zip_layout::RawEntry& entry) {
    out += "{\"name\":";
    TRY(append_string(out, entry.name));
    out += ",\"header_offset\":";
    append_unsigned(out, entry.header_offset);
    out += ",\"compressed_size\":";
    append_unsigned(out, entry.compressed_size);
    out += ",\"size\":";
    append_unsigned(out, entry.size);
    out += ",\"crc32\":";
    append_unsigned(out, entry.crc32);
    out += ",\"flags\":";
    append_unsigned(out, entry.flags);
    out += ",\"method\":";
    append_unsigned(out, entry.method);
    out += ",\"is_dir\":";
    append_bool(out, entry.is_dir);
    out += ",\"external_attr\":";
    append_unsigned(out, entry.external_attr);
    out += ",\"raw_central\":";
    append_bytes(out, entry.raw_central);
    out += '}';
    return {};
}

namespace {

std::uint64_t unsigned_length(std::uint64_t value) {
    std::uint64_t length = 1;
    for (; value >= 10; value /= 10)
        ++length;
    return length;
}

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
    std::uint64_t digits = bytes.size();
    constexpr std::size_t kBlock = 1 << 20;  // a 32-bit count cannot overflow in a block
    for (std::size_t start = 0; start < bytes.size(); start += kBlock) {
        std::uint32_t more = 0;
        for (const std::uint8_t byte : bytes.subspan(start, std::min(kBlock, bytes.size() - start)))
            more += (byte >= 10 ? 1u : 0u) + (byte >= 100 ? 1u : 0u);
        digits += more;
    }
    return 2 + digits + (bytes.empty() ? 0 : bytes.size() - 1);
}

}  // namespace

Result<std::uint64_t> string_length(std::string_view text) {
    if (!formats::is_valid_utf8(text)) return fail(std::string(kInvalidUtf8));
    std::uint64_t length = 2 + text.size();  // the quotation marks
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) length += escape_length(byte) - 1;
    }
    return length;
}

Result<RawEntryLength> measure_raw_entry(const zip_layout::RawEntry& entry) {
    // The keys and punctuation of append_raw_entry, in its order.
    static constexpr std::string_view kFixed[] = {"{\"name\":",
                                                  ",\"header_offset\":",
                                                  ",\"compressed_size\":",
                                                  ",\"size\":",
                                                  ",\"crc32\":",
                                                  ",\"flags\":",
                                                  ",\"method\":",
                                                  ",\"is_dir\":",
                                                  ",\"external_attr\":",
                                                  ",\"raw_central\":",
                                                  "}"};
    std::uint64_t length = 0;
    for (const std::string_view text : kFixed)
        length += text.size();
    const std::uint64_t name = TRY(string_length(entry.name));
    length += name;
    length += unsigned_length(entry.header_offset) + unsigned_length(entry.compressed_size) +
              unsigned_length(entry.size) + unsigned_length(entry.crc32) +
              unsigned_length(entry.flags) + unsigned_length(entry.method) +
              unsigned_length(entry.external_attr);
    length += entry.is_dir ? 4 : 5;  // true, false
    return RawEntryLength{length + bytes_length(entry.raw_central), name};
}

Status append_output_record(std::string& out, const OutputRecord& output) {
    out += "{\"name\":";
    TRY(append_string(out, output.name));
    out += ",\"size\":";
    append_unsigned(out, output.size);
    out += ",\"is_dir\":";
    append_bool(out, output.is_dir);
    out += ",\"sha256\":";
    TRY(append_string(out, output.sha256));
    out += '}';
    return {};
}

Status PendingTextCache::append(std::string& out, std::span<const zip_layout::RawEntry> pending) {
    std::size_t kept = 0;
    while (kept < m_entries.size() && kept < pending.size() && m_entries[kept] == pending[kept])
        ++kept;
    m_entries.resize(kept);
    m_ends.resize(kept);
    m_text.resize(kept == 0 ? 0 : m_ends.back());
    for (std::size_t i = kept; i < pending.size(); ++i) {
        if (i != 0) m_text += ',';
        if (auto appended = append_raw_entry(m_text, pending[i]); !appended) {
            m_text.resize(m_ends.empty() ? 0 : m_ends.back());
            return appended;
        }
        m_entries.push_back(pending[i]);
        m_ends.push_back(m_text.size());
    }
    out += '[';
    out += m_text;
    out += ']';
    return {};
}

namespace {

Status append_journal_with(std::string& out, const Journal& journal, PendingTextCache* cache) {
    out += "{\"version\":";
    append_unsigned(out, journal.version);
    out += ",\"source\":";
    TRY(append_path(out, journal.source));
    out += ",\"source_identity\":";
    append_identity(out, journal.source_identity);
    out += ",\"destination\":";
    TRY(append_path(out, journal.destination));
    out += ",\"original_size\":";
    append_unsigned(out, journal.original_size);
    out += ",\"checkpoint_size\":";
    append_unsigned(out, journal.checkpoint_size);
    out += ",\"checkpoint_mtime\":";
    append_unsigned(out, journal.checkpoint_mtime);
    out += ",\"comment\":";
    append_bytes(out, journal.comment);
    out += ",\"pending\":";
    if (cache != nullptr)
        TRY(cache->append(out, journal.pending));
    else
        TRY(append_pending(out, journal.pending));
    out += ",\"completed\":";
    TRY(append_completed(out, journal.completed));
    out += ",\"active\":";
    TRY(append_active(out, journal.active));
    out += ",\"transaction\":";
    TRY(append_transaction(out, journal.transaction));
    out += ",\"total_size\":";
    append_unsigned(out, journal.total_size);
    out += ",\"total_entries\":";
    append_unsigned(out, journal.total_entries);
    out += '}';
    return {};
}

}  // namespace

Status append_journal(std::string& out, const Journal& journal) {
    return append_journal_with(out, journal, nullptr);
}

Result<std::string> serialize_journal(const Journal& journal) {
    std::string text;
    text.reserve(estimated_length(journal));
    TRY(append_journal(text, journal));
    return text;
}

Status serialize_envelope(const Journal& journal, std::string& out, PendingTextCache* cache) {
    static constexpr std::string_view kHead = "{\"checksum\":\"";
    static constexpr std::string_view kMiddle = "\",\"state\":";
    static constexpr std::size_t kDigestLength = 64;
    out.clear();
    out.reserve(estimated_length(journal) + kHead.size() + kDigestLength + kMiddle.size() + 1);
    // The digest's place is reserved first and filled once the state behind it is known.
    out += kHead;
    out.append(kDigestLength, '0');
    out += kMiddle;
    const std::size_t state_start = out.size();
    TRY(append_journal_with(out, journal, cache));
    const std::string digest =
        sha256_hex(std::string_view(out).substr(state_start, out.size() - state_start));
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
        parsed = Json::sax_parse(text.data(), text.data() + text.size(), &reader);
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    if (!parsed) return fail(reader.error());
    return std::move(reader.envelope());
}

}  // namespace quarn::engine::journal_json
