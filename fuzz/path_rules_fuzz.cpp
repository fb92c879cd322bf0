// Fuzz target for the archive path rules: normalize_archive_path on every name and
// validate_entries on the list. A name that passes must come out in normal form (one
// separator, no empty, "." or ".." component, nothing Windows would strip or refuse),
// stay inside any destination it is joined to, and normalise to itself again.
// validate_entries must decide the same way whatever the order of the entries.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/path_rules.hpp"

namespace {

using namespace quarn;
using engine::ArchiveEntry;

// Unlike assert, this check stays active when NDEBUG is defined, and the abort is what makes
// libFuzzer report the input as a crash.
void expect(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken expectation: %s\n", what);
    std::abort();
}

bool refused_character(char c) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative,
    // hence below 0x20, and every UTF-8 name would count as refused.
    return static_cast<unsigned char>(c) < 0x20 ||
           std::string_view(":<>\"|?*").find(c) != std::string_view::npos;
}

void check_normal_form(std::string_view name, const std::string& normal) {
    // Builds the expected result independently: "a\b//" becomes "a/b". Doubled separators inside a
    // name are kept, so "a//b" has to be refused by the normaliser or the component check below
    // fails.
    std::string expected(name);
    std::replace(expected.begin(), expected.end(), '\\', '/');
    while (!expected.empty() && expected.back() == '/')
        expected.pop_back();
    expect(normal == expected, "normalising only unifies separators and drops trailing ones");
    expect(!normal.empty() && normal.front() != '/' && normal.back() != '/',
           "no leading or trailing separator");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = normal.find('/', start);
        const std::string_view component = std::string_view(normal).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        expect(!component.empty() && component != "." && component != "..",
               "no empty, current or parent component");
        // back() needs a non-empty component, which the check above guarantees by aborting
        // otherwise.
        expect(component.back() != ' ' && component.back() != '.',
               "no component that Windows would shorten");
        expect(std::none_of(component.begin(), component.end(), refused_character),
               "no control character and none of :<>\"|?*");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto again = engine::normalize_archive_path(normal);
    expect(again && *again == normal, "a normal name normalises to itself");

    const std::filesystem::path destination = "/destination";
    // Purely textual, so no file is touched. "a/b" comes back as "a/b", while "../x" would
    // collapse to "/x" and come back as "../x".
    const auto joined = (destination / normal).lexically_normal();
    const auto relative = joined.lexically_relative(destination);
    expect(!relative.empty() && *relative.begin() != "..", "the output stays inside");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> normals;
    bool all_normal = true;
    // Each round consumes at least one byte, so the loop ends even before the cap of 64.
    while (provider.remaining_bytes() > 0 && entries.size() < 64) {
        ArchiveEntry entry;
        entry.name = provider.ConsumeRandomLengthString(512);
        // Once the input runs out this yields 0, a plain empty file. Encryption needs all three
        // bits of 0x1C, so only one value in eight sets it and fewer lists are refused for that
        // alone.
        const auto bits = provider.ConsumeIntegral<std::uint8_t>();
        entry.is_dir = (bits & 1) != 0;
        entry.size = (bits & 2) != 0 ? 1 : 0;
        entry.encrypted = (bits & 0x1C) == 0x1C;
        if (auto normal = engine::normalize_archive_path(entry.name)) {
            check_normal_form(entry.name, *normal);
            normals.push_back(std::move(*normal));
        } else {
            // The refused name still joins the list below, so validate_entries has to reject it
            // too.
            all_normal = false;
        }
        entries.push_back(std::move(entry));
    }

    const bool valid = engine::validate_entries(entries).has_value();
    std::vector<ArchiveEntry> reversed(entries.rbegin(), entries.rend());
    expect(engine::validate_entries(reversed).has_value() == valid,
           "the entry order does not decide validity");
    // A refusal is not examined further; the checks below apply only to accepted lists.
    if (!valid) return 0;
    expect(all_normal, "a valid list has only normal names");
    // Sorting puts equal names side by side, as adjacent_find needs: "a\b" and "a/b/" both give
    // "a/b". The comparison is by exact bytes, so names differing in case pass here.
    std::sort(normals.begin(), normals.end());
    expect(std::adjacent_find(normals.begin(), normals.end()) == normals.end(),
           "a valid list has no two names that normalise alike");
    for (const ArchiveEntry& entry : entries) {
        expect(!(entry.is_dir && entry.size != 0), "no folder with payload");
        expect(!entry.encrypted, "no encrypted entry");
    }
    return 0;
}
