#include "engine/path_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <set>
#include <vector>

#include "engine/name_tree.hpp"
#include "formats/quoted_name.hpp"
#include "formats/unicode.hpp"
#include "platform/filesystem.hpp"

namespace quarn::engine {
namespace {

constexpr std::string_view kUnsafe = "Unsafe archive path: ";
constexpr std::string_view kIncompatible = "Filename is incompatible with Windows: ";
constexpr std::string_view kReserved = "Windows reserved filename: ";

// Windows holds at most this many UTF-16 units in one name, and in a whole path (the
// destination's part included; the archive's part alone is checked when it opens).
constexpr std::size_t kMaxComponentUnits = 255;
constexpr std::size_t kMaxPathUnits = 32767;

tl::unexpected<Error> refuse(std::string_view rule, std::string_view name) {
    return fail(std::string(rule) + formats::quoted_name(name));
}

// A name too long for Windows is always quoted short: it is long by definition.
tl::unexpected<Error> refuse_too_long(std::string_view name) {
    return fail(std::string(kIncompatible) + formats::shortened_name(name));
}

// UTF-16 units of UTF-8 text: one per character, two for one beyond U+FFFF (a four-byte
// sequence).
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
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
    // A byte count within the limit holds no more units than that.
    if (component.size() > kMaxComponentUnits && utf16_units(component) > kMaxComponentUnits)
        return refuse_too_long(name);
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
    if (text.size() > kMaxPathUnits && utf16_units(text) > kMaxPathUnits)
        return refuse_too_long(name);
    return text;
}

Status validate_entries(std::span<const ArchiveEntry> entries) {
    KeyIndex index(entries.size());
    for (const ArchiveEntry& entry : entries) {
        std::string normalized = TRY(normalize_archive_path(entry.name));
        if (!index.add(collision_key(std::move(normalized)), entry.is_dir))
            return fail("Duplicate archive path: " + formats::quoted_name(entry.name));
        if (entry.is_dir && entry.size != 0)
            return fail("A directory entry contains file payload: " +
                        formats::quoted_name(entry.name));
        if (entry.encrypted)
            return fail("Password-protected archives are not supported in Quarn v1.");
    }
    // A listed file may not also be a folder on some other entry's path. In an order
    // where '/' comes before every other character, the names inside a folder "F/"
    // follow the name "F" at once: one look at each file's successor, so the check is
    // one sort of the keys, not a lookup of every folder of every name.
    const auto& keys = index.keys();
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto rank = [](char c) {
        return c == '/' ? 0 : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(
            keys[a].text.begin(), keys[a].text.end(), keys[b].text.begin(), keys[b].text.end(),
            [&](char x, char y) { return rank(x) < rank(y); });
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        const KeyIndex::Key& file = keys[order[i]];
        const std::string_view next = keys[order[i + 1]].text;
        if (!file.is_dir && next.size() > file.text.size() && next[file.text.size()] == '/' &&
            next.starts_with(file.text))
            return fail("Conflicting file and folder paths in the archive");
    }
    return {};
}

Result<Path> destination_path_for(const Path& destination, std::string_view name) {
    LinkCheck links;
    return destination_path_for(destination, name, links);
}

Result<Path> destination_path_for(const Path& destination, std::string_view name,
                                  LinkCheck& links) {
    const std::string normalized = TRY(normalize_archive_path(name));
    Path joined = destination;
    joined /= path_from_text(normalized);
    TRY(links.check(joined));
    return joined;
}

namespace {

// reject_links, skipping the levels in `checked` (each found free of links together
// with all its ancestors); the levels it walks are added once the walk succeeds.
Status reject_links_once(const Path& path, std::set<Path::string_type>* checked) {
    std::vector<Path::string_type> walked;
    Path current = path;
    for (;;) {
        if (checked && checked->count(current.native()) != 0) break;
        auto meta = platform::link_metadata(current);
        if (meta) {
            if (meta->is_link())
                return fail("Symlinks and junctions are not supported: " + path_text(current));
        } else if (!meta.error().is_not_found()) {
            return fail(std::move(meta).error());
        }
        if (checked) walked.push_back(current.native());
        const Path parent = current.parent_path();
        if (parent.empty() || parent == current) break;
        current = parent;
    }
    if (checked) checked->insert(walked.begin(), walked.end());
    return {};
}

}  // namespace

Status LinkCheck::check(const Path& path) {
    return reject_links_once(path, &m_checked);
}

Status reject_links(const Path& path) {
    return reject_links_once(path, nullptr);
}

bool same_path(const Path& a, const Path& b) {
    if (platform::same_name(a, b)) return true;
    // Two names of one file (a case-insensitive volume, a hard link): both must exist.
    const auto first = platform::metadata(a);
    if (!first) return false;
    const auto second = platform::metadata(b);
    return second && first->identity == second->identity;
}

Result<Path> output_path_for(const Path& destination, std::string_view name) {
    const std::string normalized = TRY(normalize_archive_path(name));
    Path joined = destination;
    joined /= path_from_text(normalized);
    return joined;
}

namespace {

// A name the next reclaim run's cleanup would remove as a leftover journal temporary, in
// any letter case.
bool is_journal_temporary(const Path& output, const Path& journal) {
    // Every such name ends in ".tmp", which no case mapping makes of other letters: most
    // names are ruled out here, before they are case-mapped.
    const std::string name = path_text(output.filename());
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < kSuffix.size() ||
        !std::equal(kSuffix.begin(), kSuffix.end(), name.end() - kSuffix.size(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        return false;
    return is_temporary_name(formats::to_lower_full(name),
                             formats::to_lower_full(path_text(journal.filename()))) &&
           same_path(output.parent_path(), journal.parent_path());
}

// What each folder under a destination is, looked up once per folder for the whole
// catalogue instead of once per entry for every ancestor.
class DestinationLevels {
public:
    // `empty`: the destination holds nothing, so no name under it needs a lookup.
    explicit DestinationLevels(const Path& destination, bool exists, bool empty)
        : m_destination(destination) {
        m_tree.bits(NameTree::kRoot) = exists && !empty ? kFolder : kMissing;
    }

    // The output path of `entry`, its levels checked from the destination down: none is
    // a link, none above the output is a file, and the output is free.
    Result<Path> check(const ArchiveEntry& entry, const Path& archive, const Path& journal) {
        const std::string normalized = TRY(normalize_archive_path(entry.name));
        // Each level is joined as the whole name is (destination_path_for), so messages
        // name it the same way; only levels looked up or named are joined.
        const auto level = [&](std::size_t end) {
            Path joined = m_destination;
            joined /= path_from_text(std::string_view(normalized).substr(0, end));
            return joined;
        };
        NameTree::Id node = NameTree::kRoot;
        for (std::size_t start = 0;;) {
            const std::size_t slash = normalized.find('/', start);
            const std::size_t end = slash == std::string::npos ? normalized.size() : slash;
            node = m_tree.child(node, std::string_view(normalized).substr(start, end - start));
            const std::uint8_t kind = TRY(kind_of(node, [&] { return level(end); }));
            if (slash == std::string::npos) {
                const Path output = level(end);
                // Another name of the archive's own file can only be an output that
                // exists; a missing one is compared by name alone.
                const bool exists = kind != kMissing;
                if ((exists ? same_path(output, archive) || same_path(output, journal)
                            : platform::same_name(output, archive) ||
                                  platform::same_name(output, journal)) ||
                    is_journal_temporary(output, journal))
                    return fail(
                        "An extracted file would overwrite the archive or recovery journal.");
                if (kind == kFile || (kind == kFolder && !entry.is_dir))
                    return fail("A destination file already exists. Choose an empty folder: " +
                                path_text(output));
                return output;
            }
            if (kind == kFile)
                return fail("A file blocks destination path: " + path_text(level(end)));
            start = slash + 1;
        }
    }

private:
    static constexpr std::uint8_t kUnknown = 0, kMissing = 1, kFolder = 2, kFile = 3;

    template <typename PathOf>
    Result<std::uint8_t> kind_of(NameTree::Id node, const PathOf& path_of) {
        std::uint8_t& kind = m_tree.bits(node);
        if (kind != kUnknown) return kind;
        if (m_tree.bits(m_tree.parent(node)) == kMissing) return kind = kMissing;
        const Path path = path_of();
        const auto meta = platform::link_metadata(path);
        if (!meta) {
            if (!meta.error().is_not_found()) return fail(meta.error());
            return kind = kMissing;
        }
        if (meta->is_link())
            return fail("Symlinks and junctions are not supported: " + path_text(path));
        return kind = meta->is_directory() ? kFolder : kFile;
    }

    const Path& m_destination;
    NameTree m_tree;
};

// The destination itself: no link on its way, a folder or still to be made, and not
// under a file. Returns whether it exists.
Result<bool> check_destination_folder(const Path& destination) {
    TRY(reject_links(destination));
    const auto meta = platform::metadata(destination);
    if (meta && !meta->is_directory())
        return fail("The extraction destination must be a folder.");
    // A destination still to be made may be under a file (once, not per entry).
    for (Path ancestor = destination.parent_path(); !meta && !ancestor.empty();
         ancestor = ancestor.parent_path()) {
        if (auto above = platform::metadata(ancestor); above && !above->is_directory())
            return fail("A file blocks destination path: " + path_text(ancestor));
        if (ancestor == ancestor.parent_path()) break;
    }
    return meta.has_value();
}

}  // namespace

Status check_destination(const Path& destination, std::span<const ArchiveEntry> entries,
                         const Path& archive) {
    const bool exists = TRY(check_destination_folder(destination));
    const Path journal = journal_path_for(archive);
    // Most jobs extract into a new or empty folder: one listing then stands for a
    // lookup of every output (creating each new still refuses what appears meanwhile).
    const bool empty = exists && TRY(platform::folder_is_empty(destination));
    DestinationLevels levels(destination, exists, empty);
    for (const ArchiveEntry& entry : entries)
        TRY(levels.check(entry, archive, journal));
    return {};
}

Status NamesSoFar::add(const ArchiveEntry& entry) {
    constexpr std::uint8_t kFile = 1, kFolder = 2, kHolds = 4;
    const std::string key = collision_key(TRY(normalize_archive_path(entry.name)));
    NameTree::Id node = NameTree::kRoot;
    for (std::size_t start = 0;;) {
        const std::size_t slash = key.find('/', start);
        node = m_tree.child(node, std::string_view(key).substr(start, slash - start));
        if (slash == std::string::npos) break;
        if ((m_tree.bits(node) & kFile) != 0)
            return fail("Conflicting file and folder paths in the archive: " +
                        formats::quoted_name(entry.name));
        start = slash + 1;
    }
    std::uint8_t& bits = m_tree.bits(node);
    if ((bits & (kFile | kFolder)) != 0)
        return fail("Duplicate archive path: " + formats::quoted_name(entry.name));
    if (!entry.is_dir && (bits & kHolds) != 0)
        return fail("Conflicting file and folder paths in the archive: " +
                    formats::quoted_name(entry.name));
    if (entry.is_dir && entry.size != 0)
        return fail("A directory entry contains file payload: " + formats::quoted_name(entry.name));
    bits |= entry.is_dir ? kFolder : kFile;
    for (NameTree::Id up = m_tree.parent(node); up != NameTree::kRoot; up = m_tree.parent(up))
        m_tree.bits(up) |= kHolds;
    return {};
}

// No archive file is beside the outputs: the archive comes from a stream. The names
// compared against it are ones no output can have.
class DestinationCheck::Levels {
public:
    Levels(const Path& destination, bool exists) : m_destination(destination), m_levels(m_destination, exists, false) {}
    Result<Path> check(const ArchiveEntry& entry) { return m_levels.check(entry, {}, {}); }

private:
    Path m_destination;
    DestinationLevels m_levels;
};

Result<DestinationCheck> DestinationCheck::open(const Path& destination) {
    const bool exists = TRY(check_destination_folder(destination));
    return DestinationCheck(std::make_unique<Levels>(destination, exists));
}

DestinationCheck::DestinationCheck(std::unique_ptr<Levels> levels) : m_levels(std::move(levels)) {}
DestinationCheck::DestinationCheck(DestinationCheck&&) noexcept = default;
DestinationCheck::~DestinationCheck() = default;

Result<Path> DestinationCheck::check(const ArchiveEntry& entry) {
    return m_levels->check(entry);
}

}  // namespace quarn::engine
