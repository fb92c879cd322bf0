#include "engine/path_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <vector>

#include "formats/unicode.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

constexpr std::string_view kUnsafe = "Unsafe archive path: ";
constexpr std::string_view kIncompatible = "Filename is incompatible with Windows: ";
constexpr std::string_view kReserved = "Windows reserved filename: ";

tl::unexpected<Error> refuse(std::string_view rule, std::string_view name) {
    return fail(std::string(rule) + std::string(name));
}

// Device names Windows resolves in every folder: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// and COM/LPT followed by one digit 1-9 or a superscript one, two or three.
bool is_reserved_upper_stem(std::string_view upper) {
    static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN",    "AUX",
                                                              "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view reserved : fixed)
        if (upper == reserved) return true;
    if (upper.size() < 4) return false;
    const std::string_view prefix(upper.data(), 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    const std::string_view rest(upper.data() + 3, upper.size() - 3);
    if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
    return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

// A plain-ASCII stem longer than the longest device name (CONOUT$) cannot be one; most
// stems are, and skip the case mapping.
bool is_reserved_stem(std::string_view stem) {
    constexpr std::size_t kLongestDeviceName = 7;
    if (stem.size() > kLongestDeviceName && formats::is_ascii(stem)) return false;
    // Every device name begins with A, C, L, N or P. An ASCII first character is its
    // own upper case; a non-ASCII one may map to ASCII (U+017F to S), so it is mapped.
    if (!stem.empty() && static_cast<unsigned char>(stem.front()) < 0x80) {
        const char first = static_cast<char>(stem.front() & ~0x20);
        if (first != 'A' && first != 'C' && first != 'L' && first != 'N' && first != 'P')
            return false;
    }
    return is_reserved_upper_stem(formats::to_upper_full(stem));
}

Status check_component(std::string_view component, std::string_view name) {
    if (component.empty() || component == "." || component == "..") return refuse(kUnsafe, name);
    if (component.back() == ' ' || component.back() == '.') return refuse(kUnsafe, name);
    for (const char c : component) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return refuse(kIncompatible, name);
        switch (c) {
            case ':':
            case '<':
            case '>':
            case '"':
            case '|':
            case '?':
            case '*':
                return refuse(kIncompatible, name);
            default:
                break;
        }
    }
    const std::string_view stem = component.substr(0, component.find('.'));
    if (is_reserved_stem(stem)) return refuse(kReserved, name);
    return {};
}

// A key that two names share exactly when Windows would see one file.
std::string collision_key(std::string normalized) {
    // NFC leaves ASCII as it is, and its full upper case is the plain one: a plain name
    // becomes its key in place.
    if (formats::is_ascii(normalized)) {
        for (char& c : normalized)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return normalized;
    }
    return formats::to_upper_full(formats::to_nfc(normalized));
}

// The collision keys of a catalogue in archive order, each with whether it names a
// folder, and an open-addressing index over them: one flat table instead of a node
// and a bucket chain per key, which a catalogue of many thousand names spends most of
// its check on.
class KeyIndex {
public:
    explicit KeyIndex(std::size_t count)
        : m_slots(std::bit_ceil(count + count / 2 + 1)), m_mask(m_slots.size() - 1) {
        m_keys.reserve(count);
    }

    // Adds `key`, or returns false when an equal key is there already.
    bool add(std::string key, bool is_dir) {
        const std::size_t hash = std::hash<std::string_view>{}(key);
        Slot& slot = m_slots[find_slot(key, hash)];
        if (slot.key != 0) return false;
        m_keys.push_back({std::move(key), is_dir});
        slot = {hash, m_keys.size()};
        return true;
    }
    // Whether `key` is there and names a file.
    bool has_file(std::string_view key) const {
        const Slot& slot = m_slots[find_slot(key, std::hash<std::string_view>{}(key))];
        return slot.key != 0 && !m_keys[slot.key - 1].is_dir;
    }
    struct Key {
        std::string text;
        bool is_dir;
    };
    const std::vector<Key>& keys() const { return m_keys; }

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t key = 0;  // index into m_keys plus one; 0 while the slot is free
    };

    // The slot holding `key`, else the free slot where it belongs. The table is never
    // more than two thirds full, so a free slot ends every probe.
    std::size_t find_slot(std::string_view key, std::size_t hash) const {
        for (std::size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.key == 0 || (slot.hash == hash && m_keys[slot.key - 1].text == key)) return at;
        }
    }

    std::vector<Key> m_keys;
    std::vector<Slot> m_slots;
    std::size_t m_mask;
};

}  // namespace

Result<std::string> normalize_archive_path(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\' ||
        name.find('\0') != std::string_view::npos)
        return refuse(kUnsafe, name);
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('/', start);
        const std::string_view component = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        TRY(check_component(component, name));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

Status validate_entries(std::span<const ArchiveEntry> entries) {
    KeyIndex index(entries.size());
    for (const ArchiveEntry& entry : entries) {
        std::string normalized = TRY(normalize_archive_path(entry.name));
        if (!index.add(collision_key(std::move(normalized)), entry.is_dir))
            return fail("Duplicate archive path: " + entry.name);
        if (entry.is_dir && entry.size != 0)
            return fail("A directory entry contains file payload: " + entry.name);
        if (entry.encrypted)
            return fail("Password-protected archives are not supported in Quarn v1.");
    }
    // A listed file may not also be a folder on some other entry's path. Archives list
    // a folder's members together: a parent that the previous key shares has been
    // looked up for it already.
    std::string_view previous;
    for (const KeyIndex::Key& entry_key : index.keys()) {
        const std::string_view key = entry_key.text;
        const std::size_t shared = static_cast<std::size_t>(
            std::mismatch(key.begin(), key.end(), previous.begin(), previous.end()).first -
            key.begin());
        for (std::size_t slash = key.find('/', shared); slash != std::string_view::npos;
             slash = key.find('/', slash + 1)) {
            if (index.has_file(key.substr(0, slash)))
                return fail("Conflicting file and folder paths in the archive");
        }
        previous = key;
    }
    return {};
}

Result<Path> destination_path_for(const Path& destination, std::string_view name) {
    const std::string normalized = TRY(normalize_archive_path(name));
    Path joined = destination;
    joined /= path_from_text(normalized);
    TRY(reject_links(joined));
    return joined;
}

Status reject_links(const Path& path) {
    Path current = path;
    for (;;) {
        auto meta = platform::link_metadata(current);
        if (meta) {
            if (meta->is_link())
                return fail("Symlinks and junctions are not supported: " + path_text(current));
        } else if (!meta.error().is_not_found()) {
            return fail(std::move(meta).error());
        }
        const Path parent = current.parent_path();
        if (parent.empty() || parent == current) return {};
        current = parent;
    }
}

bool same_path(const Path& a, const Path& b) {
    return formats::to_lower_full(path_text(a)) == formats::to_lower_full(path_text(b));
}

Status check_destination(const Path& destination, std::span<const ArchiveEntry> entries,
                         const Path& archive) {
    TRY(reject_links(destination));
    if (auto meta = platform::metadata(destination); meta && !meta->is_directory())
        return fail("The extraction destination must be a folder.");
    const Path journal = journal_path_for(archive);
    for (const ArchiveEntry& entry : entries) {
        const Path output = TRY(destination_path_for(destination, entry.name));
        // A name of a journal temporary would be removed by the next run's cleanup.
        if (same_path(output, archive) || same_path(output, journal) ||
            (same_path(output.parent_path(), journal.parent_path()) &&
             is_temporary_name(formats::to_lower_full(path_text(output.filename())),
                               formats::to_lower_full(path_text(journal.filename())))))
            return fail("An extracted file would overwrite the archive or recovery journal.");
        if (auto meta = platform::metadata(output);
            meta && (!entry.is_dir || !meta->is_directory()))
            return fail("A destination file already exists. Choose an empty folder: " +
                        path_text(output));
        for (Path ancestor = output.parent_path(); !ancestor.empty();
             ancestor = ancestor.parent_path()) {
            if (auto meta = platform::metadata(ancestor); meta && !meta->is_directory())
                return fail("A file blocks destination path: " + path_text(ancestor));
            if (ancestor == ancestor.parent_path()) break;
        }
    }
    return {};
}

}  // namespace quarn::engine
