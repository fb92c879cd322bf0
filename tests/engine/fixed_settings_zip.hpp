// The bytes a ZIP writer makes of collected sources with the fixed member settings of a
// reproducible archive (1980-01-01 00:00, 0644 and 0755, no extra field), every member
// streamed through the writer in turn on one thread: what a creation job must match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/creation.hpp"
#include "formats/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {

inline std::vector<std::uint8_t> fixed_settings_zip(const std::vector<std::filesystem::path>& sources,
                                                    const std::filesystem::path& zip, int level = 6) {
    std::vector<engine::SourceRecord> records;
    for (const std::filesystem::path& source : sources)
        EXPECT_TRUE(engine::collect_sources(source, source.parent_path(), records));
    auto file = platform::File::create_new(zip);
    EXPECT_TRUE(file);
    auto writer = formats::ZipWriter::create(*file, 1);
    EXPECT_TRUE(writer);
    for (const engine::SourceRecord& record : records) {
        if (record.is_folder) {
            EXPECT_TRUE(writer->add_folder(record.name));
            continue;
        }
        formats::ZipEntryOptions options;
        options.level = level;
        if (level == 0) options.method = 0;
        EXPECT_TRUE(writer->start_file(record.name, options));
        const std::string content = read_file(record.source);
        EXPECT_TRUE(writer->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size())));
    }
    EXPECT_TRUE(writer->finish());
    file->close();
    return read_bytes(zip);
}

}  // namespace quarn::testing
