// The ZIP writer, judged by real peers (Info-ZIP unzip and zipinfo, 7-Zip, bsdtar,
// Python's zipfile) and by our own reader, down to the bytes of the records.
#include <gtest/gtest.h>

#include "formats/byte_order.hpp"
#include "formats/format_fixtures.hpp"
#include "formats/zip_reader.hpp"
#include "formats/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace quarn::formats {
namespace {

using fixtures::Bytes;
using fixtures::to_bytes;
using quarn::testing::run_command;
using quarn::testing::shell_quote;
using quarn::testing::TempDir;

// One archive member to write. For a folder only `name` is used; `content` and `options` are
// ignored.
struct Source {
    std::string name;
    Bytes content;
    ZipEntryOptions options{};
    bool folder = false;
};

// Writes the sources in order, each file's content in pieces of `piece` bytes.
Status write_zip(platform::File& file, const std::vector<Source>& sources,
                 std::size_t piece = 10'007) {
    // The writer works on the caller's file, which stays with the caller and is read back or
    // measured afterwards. A failing step returns its error through `TRY`, leaving the archive
    // unfinished.
    ZipWriter writer = TRY(ZipWriter::create(file));
    for (const Source& s : sources) {
        if (s.folder) {
            TRY(writer.add_folder(s.name));
            continue;
        }
        TRY(writer.start_file(s.name, s.options));
        // `piece` must be above zero or the loop never advances. The default does not divide the
        // sample sizes, so the last piece is short: 300,000 bytes go out as 29 full pieces and one
        // of 9,797. Empty content makes no `write` call at all, and no call closes a member: the
        // next start or `finish` does that.
        for (std::size_t at = 0; at < s.content.size(); at += piece)
            TRY(writer.write(
                std::span(s.content).subspan(at, std::min(piece, s.content.size() - at))));
    }
    TRY(writer.finish());
    // Holds only for a file that was empty at the start, and shows that the writer's own count
    // leaves out nothing that reached the file.
    EXPECT_EQ(writer.bytes_written(), *file.size());
    return {};
}

// The archive path reaches the script as `sys.argv[1]`. The status check is non-fatal because a
// function that returns a value cannot use `ASSERT_EQ`; the output is returned even after a
// failure, so the caller's comparison shows it too.
std::string python(const std::string& script, const std::filesystem::path& archive) {
    const auto result =
        run_command("python3 -c " + shell_quote(script) + " " + shell_quote(archive.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
}

std::vector<Source> everyday_sources() {
    ZipEntryOptions stored;
    stored.method = 0;
    ZipEntryOptions forced_zip64;
    forced_zip64.zip64 = true;
    // Covers the cases the writer treats differently: a folder named without and with the trailing
    // slash, deflated, empty and stored files, a name outside ASCII, and ZIP64 forced on a small
    // member. The sizes and order are repeated in the expected tool output below, so a change here
    // means changing those texts: the readme is 2,000 + 5 = 2,005 bytes.
    return {
        {"docs", {}, {}, true},
        {"docs/readme.txt", to_bytes(std::string(2000, 'r') + "\nend\n")},
        {"data.bin", fixtures::sample_data(300'000, 21)},
        {"empty.txt", {}},
        {"docs/sub/", {}, {}, true},
        {"na\xC3\xAFve caf\xC3\xA9.txt", to_bytes("non-ASCII name\n")},
        {"stored.bin", fixtures::sample_data(70'000, 22), stored},
        {"forced-zip64.txt", to_bytes("small member with ZIP64 sizes\n"), forced_zip64},
    };
}

TEST(ZipWriter, PeersAcceptWhatItWrites) {
    QUARN_REQUIRE_PEERS();
    TempDir dir;
    const auto path = dir / "made.zip";
    const auto sources = everyday_sources();
    {
        // The inner scope destroys the file object before the other programs open the path.
        auto file = platform::File::create_new(path);
        ASSERT_TRUE(file);
        auto written = write_zip(*file, sources);
        ASSERT_TRUE(written) << written.error().to_string();
    }
    const std::string quoted = shell_quote(path.string());
    EXPECT_EQ(run_command("unzip -tq " + quoted).status, 0);
    // Standard error is merged in so that the tool's complaints appear in the failure message.
    const auto seven = run_command("7z t " + quoted + " 2>&1");
    EXPECT_EQ(seven.status, 0) << seven.output;
    EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos);
    const auto listed = run_command("bsdtar -tf " + quoted);
    EXPECT_EQ(listed.status, 0);
    // The archive must list the members in the order written, with a slash added only where the
    // source lacks it: "docs" becomes "docs/", "docs/sub/" stays as it is.
    std::string names;
    for (const Source& s : sources)
        names += s.name + (s.folder && s.name.back() != '/' ? "/" : "") + "\n";
    EXPECT_EQ(listed.output, names);

    // zipinfo: Unix host, 1980-01-01 00:00, -rw-r--r-- deflated files, drwxr-xr-x
    // stored folders, stored where asked.
    const auto info = run_command("zipinfo " + quoted);
    EXPECT_EQ(info.status, 0);
    // "6.3 unx" is the version-made-by field, 0x033F: host 3 and version 63. The dash in "b-"
    // means neither a data descriptor nor an extra field in the directory; this holds even for
    // forced-zip64.txt, whose ZIP64 field is in the local header alone.
    for (const char* line : {
             "drwxr-xr-x  6.3 unx        0 b- stor 80-Jan-01 00:00 docs/\n",
             "-rw-r--r--  6.3 unx     2005 b- defN 80-Jan-01 00:00 docs/readme.txt\n",
             "-rw-r--r--  6.3 unx        0 b- defN 80-Jan-01 00:00 empty.txt\n",
             "drwxr-xr-x  6.3 unx        0 b- stor 80-Jan-01 00:00 docs/sub/\n",
             "-rw-r--r--  6.3 unx    70000 b- stor 80-Jan-01 00:00 stored.bin\n",
             "-rw-r--r--  6.3 unx       30 b- defN 80-Jan-01 00:00 forced-zip64.txt\n",
         }) {
        EXPECT_NE(info.output.find(line), std::string::npos) << line << info.output;
    }

    // Python: CRCs, names, UTF-8 flag exactly on the non-ASCII name, attributes.
    const std::string report = python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, hex(i.flag_bits), i.create_system, hex(i.external_attr), i.date_time,
          i.compress_type, i.file_size)
)",
                                      path);
    // The attributes hold the Unix mode in their upper 16 bits: 0x41ED is a directory with mode
    // 755, 0x81A4 a regular file with mode 644. Flag 0x800 marks a UTF-8 name, and compression
    // type 8 is deflate.
    EXPECT_EQ(report,
              "docs/ 0x0 3 0x41ed0000 (1980, 1, 1, 0, 0, 0) 0 0\n"
              "docs/readme.txt 0x0 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 8 2005\n"
              "data.bin 0x0 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 8 300000\n"
              "empty.txt 0x0 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 8 0\n"
              "docs/sub/ 0x0 3 0x41ed0000 (1980, 1, 1, 0, 0, 0) 0 0\n"
              "na\xC3\xAFve caf\xC3\xA9.txt 0x800 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 8 15\n"
              "stored.bin 0x0 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 0 70000\n"
              "forced-zip64.txt 0x0 3 0x81a40000 (1980, 1, 1, 0, 0, 0) 8 30\n");

    // unzip extracts the same bytes that went in.
    for (const Source& s : sources) {
        if (s.folder) continue;
        // With `-p` unzip sends only the member's data to standard output, so the output can be
        // compared directly with the source.
        const auto extracted = run_command("unzip -p " + quoted + " " + shell_quote(s.name));
        EXPECT_EQ(extracted.status, 0);
        EXPECT_EQ(extracted.output, fixtures::to_string(s.content)) << s.name;
    }
}

TEST(ZipWriter, RecordsMatchBetweenLocalHeaderAndDirectory) {
    auto file = platform::File::create_anonymous();
    ASSERT_TRUE(file);
    const auto sources = everyday_sources();
    // One byte per call, 372,050 writes in all, so nothing may depend on how the content is cut
    // up.
    ASSERT_TRUE(write_zip(*file, sources, 1));
    const std::uint64_t size = *file->size();
    Bytes bytes(size);
    // The raw bytes are copied out first, because the file is moved into the reader on the next
    // line.
    ASSERT_EQ(*file->read_at(0, bytes), size);
    auto reader = ZipReader::open(std::move(*file));
    ASSERT_TRUE(reader) << reader.error().to_string();
    ASSERT_EQ(reader->members().size(), sources.size());
    std::uint64_t expected_offset = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i].name);
        // The reader's view comes from the directory and `local` points at the raw header, so the
        // comparisons below set one record against the other. Matching by index relies on the
        // directory keeping the order of writing.
        const ZipMemberInfo& m = reader->members()[i];
        const std::uint8_t* local = bytes.data() + m.header_offset;
        // Members follow each other with nothing in between: no data descriptors.
        EXPECT_EQ(m.header_offset, expected_offset);
        EXPECT_EQ(load_u32(local), 0x04034B50u);
        EXPECT_EQ(load_u16(local + 6), m.flags);
        // With bit 3 clear, the CRC and sizes have to be in the local header itself, although they
        // are unknown when `start_file` is called.
        EXPECT_EQ(m.flags & 0x0008, 0);
        EXPECT_EQ(load_u16(local + 8), m.method);
        EXPECT_EQ(load_u16(local + 10), 0);
        // A DOS date packs the year since 1980, the month and the day: 0, 1 << 5 and 1 add up to
        // 0x0021, 1 January 1980.
        EXPECT_EQ(load_u16(local + 12), 0x0021);
        EXPECT_EQ(load_u32(local + 14), m.crc32);
        EXPECT_EQ(m.version_made_by, 0x033F);
        const std::uint16_t name_length = load_u16(local + 26);
        const std::uint16_t extra_length = load_u16(local + 28);
        if (sources[i].options.zip64) {
            // ZIP64 member: 32-bit sizes saturated, real sizes in the local extra field.
            EXPECT_EQ(load_u16(local + 4), 45);
            EXPECT_EQ(load_u32(local + 18), 0xFFFFFFFFu);
            EXPECT_EQ(load_u32(local + 22), 0xFFFFFFFFu);
            // Four bytes of id and length plus two 64-bit sizes, the uncompressed one first. The
            // size must be checked before the extra field is read.
            ASSERT_EQ(extra_length, 20);
            const std::uint8_t* extra = local + 30 + name_length;
            EXPECT_EQ(load_u16(extra), 0x0001);
            EXPECT_EQ(load_u16(extra + 2), 16);
            EXPECT_EQ(load_u64(extra + 4), m.size);
            EXPECT_EQ(load_u64(extra + 12), m.compressed_size);
        } else {
            // Version 1.0 is enough for a stored file; deflate and folders need 2.0, so a folder
            // gives 20 although its method is also 0.
            EXPECT_EQ(load_u16(local + 4), m.method == 0 && !m.is_dir() ? 10 : 20);
            EXPECT_EQ(load_u32(local + 18), m.compressed_size);
            EXPECT_EQ(load_u32(local + 22), m.size);
            EXPECT_EQ(extra_length, 0);
        }
        // The next header must begin right here. For the first member, "docs/", that is 30 + 5 + 0
        // + 0 = 35.
        expected_offset += 30u + name_length + extra_length + m.compressed_size;
        // Folders are opened too, and must read as empty.
        auto member = reader->open_member(i);
        ASSERT_TRUE(member);
        auto data = fixtures::read_all(**member);
        ASSERT_TRUE(data) << data.error().to_string();
        EXPECT_EQ(*data, sources[i].content);
    }
    EXPECT_EQ(reader->comment().size(), 0u);
    // No ZIP64 end records for a small archive: the end record follows the directory.
    EXPECT_EQ(load_u32(bytes.data() + size - 22), 0x06054B50u);
    // A ZIP64 locator would take the 20 bytes before the 22-byte end record, so its signature
    // would be 42 bytes from the end.
    EXPECT_NE(load_u32(bytes.data() + size - 42), 0x07064B50u);
}

TEST(ZipWriter, RefusesMisuseAndStaysStoppedAfterAnError) {
    auto file = platform::File::create_anonymous();
    ASSERT_TRUE(file);
    auto writer = ZipWriter::create(*file);
    ASSERT_TRUE(writer);
    const Bytes data = to_bytes("data");
    // Writing with no member open is the error that stops this writer. The `start_file` after it
    // is valid in itself and fails only because of that earlier error.
    auto no_member = writer->write(data);
    ASSERT_FALSE(no_member);
    EXPECT_EQ(no_member.error().to_string(), "No ZIP member is open for writing");
    auto stopped = writer->start_file("a", {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().to_string(), "ZIP writer stopped after an earlier error");

    struct Case {
        const char* what;
        std::string name;
        ZipEntryOptions options;
        const char* error;
    };
    ZipEntryOptions bzip2;
    bzip2.method = 12;
    ZipEntryOptions level10;
    level10.level = 10;
    const std::vector<Case> cases = {
        {"method", "a", bzip2, "ZIP writer supports only the stored and deflate methods"},
        {"level", "a", level10, "DEFLATE level must be between 0 and 9"},
        {"empty name", "", {}, "ZIP member name is empty"},
        {"long name", std::string(70'000, 'n'), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file and writer for each case, since an error would carry over and hide the next
        // message.
        auto f = platform::File::create_anonymous();
        auto w = ZipWriter::create(*f);
        auto started = w->start_file(c.name, c.options);
        ASSERT_FALSE(started);
        if (*c.error) {
            EXPECT_EQ(started.error().to_string(), c.error);
        }
    }

    auto f = platform::File::create_anonymous();
    auto w = ZipWriter::create(*f);
    ASSERT_TRUE(w->start_file("a", {}));
    // Finishing with a member still open and nothing written to it is allowed; it closes the
    // member as an empty one.
    ASSERT_TRUE(w->finish());
    // A second writer takes the empty folder name, so that its error does not stop `w`, which is
    // still needed in its finished state.
    auto unnamed = platform::File::create_anonymous();
    auto folder_writer = ZipWriter::create(*unnamed);
    auto empty_folder = folder_writer->add_folder("");
    ASSERT_FALSE(empty_folder);
    EXPECT_EQ(empty_folder.error().to_string(), "ZIP member name is empty");

    // A finished writer refuses new members with a message of its own, different from the one
    // after an error.
    auto after = w->add_folder("late/");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().to_string(), "ZIP archive is already finished");
}

TEST(ZipWriter, SixtyFiveThousandMembersGetZip64EndRecords) {
    TempDir dir;
    // The last count that fits the classic field and the first that does not: 65,535 is 0xFFFF,
    // the value that sends a reader to the ZIP64 record. Folders have no data, which keeps so many
    // members cheap.
    for (const std::size_t count : {std::size_t{65'534}, std::size_t{65'535}}) {
        SCOPED_TRACE(count);
        const auto path = dir / ("many-" + std::to_string(count) + ".zip");
        {
            auto file = platform::File::create_new(path);
            auto writer = ZipWriter::create(*file);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_TRUE(writer->add_folder("f" + std::to_string(i) + "/"));
            ASSERT_TRUE(writer->finish());
        }
        const Bytes bytes = quarn::testing::read_bytes(path);
        // There is no archive comment, so fixed distances from the end work: 22 bytes of end
        // record plus 20 of locator. At the lower count these bytes belong to the last directory
        // record.
        const bool zip64 = load_u32(bytes.data() + bytes.size() - 42) == 0x07064B50u;
        EXPECT_EQ(zip64, count >= 0xFFFF);
        // The total number of entries is at offset 10 of the 22-byte end record, 12 bytes from the
        // end.
        EXPECT_EQ(load_u16(bytes.data() + bytes.size() - 12), std::min<std::size_t>(count, 0xFFFF));
        // Only these checks need the outside programs; the rest of the test runs without them.
        if (quarn::testing::peers_available()) {
            EXPECT_EQ(
                python("import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))",
                       path),
                std::to_string(count) + "\n");
            EXPECT_EQ(run_command("unzip -tq " + shell_quote(path.string())).status, 0);
        }
        auto reader = ZipReader::open(*platform::File::open_read(path));
        ASSERT_TRUE(reader) << reader.error().to_string();
        EXPECT_EQ(reader->members().size(), count);
        // Names count from zero, so 65,534 members end with "f65533/". Together with the count
        // this catches a lost last member.
        EXPECT_EQ(reader->members().back().name, "f" + std::to_string(count - 1) + "/");
    }
}

// Streams `size` zero bytes into the current member in 1 MiB pieces.
Status write_zeros(ZipWriter& writer, std::uint64_t size) {
    // One buffer serves all the calls, so 5 GiB takes 5,120 writes without holding the data in
    // memory.
    const Bytes zeros(1 << 20, 0);
    for (std::uint64_t done = 0; done < size;) {
        // The minimum is taken in 64 bits and narrowed only afterwards, when it is at most 1 MiB.
        // For 4,294,967,295 bytes the last piece is one byte short of a full one.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - done));
        TRY(writer.write(std::span(zeros).first(n)));
        done += n;
    }
    return {};
}

// Large members: a 5 GiB member written with the ZIP64 switch gets ZIP64 records; a
// member of exactly 4,294,967,295 bytes without it does not, and one byte more fails.
// The data is zeros deflated at level 1, which keeps the archive small and the test
// quick while every size field takes its large value.
TEST(ZipWriter, Zip64SwitchAndTheFourGiBBoundary) {
    constexpr std::uint64_t kFiveGiB = 5ull << 30;
    // The largest size a 32-bit field can hold, and also the value that marks a size as moved to
    // ZIP64.
    constexpr std::uint64_t kBoundary = 0xFFFFFFFF;
    ZipEntryOptions big;
    big.level = 1;
    big.zip64 = true;
    ZipEntryOptions plain;
    plain.level = 1;

    {
        // One byte past 4 GiB without the switch: the writer's own error.
        auto file = platform::File::create_anonymous();
        auto writer = ZipWriter::create(*file);
        ASSERT_TRUE(writer->start_file("too-big.bin", plain));
        ASSERT_TRUE(write_zeros(*writer, kBoundary));
        // The limit is enforced during the write that crosses it, not left until `finish`. The
        // level of compression does not matter: the zeros deflate to very little, so it is the
        // uncompressed size that fails.
        auto over = writer->write(to_bytes("x"));
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().to_string(), "ZIP member exceeds 4 GiB without ZIP64: too-big.bin");
    }

    TempDir dir;
    const auto path = dir / "large.zip";
    {
        auto file = platform::File::create_new(path);
        auto writer = ZipWriter::create(*file);
        ASSERT_TRUE(writer->start_file("five-gib.bin", big));
        ASSERT_TRUE(write_zeros(*writer, kFiveGiB));
        // Starting the next member closes the large one, and its header and data must come out
        // right with further members behind it.
        ASSERT_TRUE(writer->start_file("boundary.bin", plain));
        ASSERT_TRUE(write_zeros(*writer, kBoundary));
        ASSERT_TRUE(writer->start_file("after.txt", plain));
        ASSERT_TRUE(writer->write(to_bytes("after the large members\n")));
        ASSERT_TRUE(writer->finish());
    }
    auto file = platform::File::open_read(path);
    auto reader = ZipReader::open(std::move(*file));
    ASSERT_TRUE(reader) << reader.error().to_string();
    const auto& members = reader->members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].size, kFiveGiB);
    EXPECT_EQ(members[1].size, kBoundary);

    // The whole archive fits in memory because only the compressed zeros are in it.
    const Bytes bytes = quarn::testing::read_bytes(path);
    // five-gib.bin: ZIP64 local header; boundary.bin: plain local header.
    EXPECT_EQ(load_u16(bytes.data() + 4), 45);
    // The first member starts at offset 0, so these are plain header offsets: the extra field's
    // length at 28, then its content after the 30-byte header and the 12-byte name, with four
    // bytes of id and length before the size.
    EXPECT_EQ(load_u16(bytes.data() + 28), 20);
    EXPECT_EQ(load_u64(bytes.data() + 30 + 12 + 4), kFiveGiB);
    const std::uint8_t* boundary_local = bytes.data() + members[1].header_offset;
    EXPECT_EQ(load_u16(boundary_local + 4), 20);
    EXPECT_EQ(load_u16(boundary_local + 28), 0);
    // Here 0xFFFFFFFF is the true size and not a marker; the extra length of 0 above tells the two
    // apart.
    EXPECT_EQ(load_u32(boundary_local + 22), kBoundary);

    // The peers see the same sizes; 7-Zip and our reader check every CRC.
    if (quarn::testing::peers_available()) {
        // Python reports versions from the directory. boundary.bin shows 45 there although its
        // local header says 20, since its size equals the marker and the directory needs ZIP64 to
        // state it; after.txt stays at 20.
        EXPECT_EQ(python(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.file_size, i.extract_version)
)",
                         path),
                  "five-gib.bin 5368709120 45\nboundary.bin 4294967295 45\nafter.txt 24 20\n");
        const auto listed = run_command("bsdtar -tvf " + shell_quote(path.string()));
        EXPECT_EQ(listed.status, 0);
        // The spaces on both sides keep the number from matching inside a longer one.
        EXPECT_NE(listed.output.find(" 5368709120 "), std::string::npos) << listed.output;
        const auto seven = run_command("7z t " + shell_quote(path.string()) + " 2>&1");
        EXPECT_EQ(seven.status, 0) << seven.output;
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto member = reader->open_member(i);
        ASSERT_TRUE(member);
        // One buffer is filled again and again, so even the 5 GiB member is read in 1 MiB of
        // memory. A read of 0 bytes is the end, and an error at any point fails the test. Only the
        // length is compared here; the content is left to the CRC check.
        Bytes buffer(1 << 20);
        std::uint64_t total = 0;
        for (;;) {
            auto n = (*member)->read(buffer);
            ASSERT_TRUE(n) << n.error().to_string();
            if (*n == 0) break;
            total += *n;
        }
        EXPECT_EQ(total, members[i].size);
    }
}

}  // namespace
}  // namespace quarn::formats
