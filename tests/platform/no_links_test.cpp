// Creating files and folders never follows a link anywhere in the path, so a folder
// swapped for a link after a caller checked the path cannot send the change elsewhere.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/file.hpp"
#include "platform/filesystem.hpp"
#include "support/system_texts.hpp"
#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

using quarn::testing::TempDir;

TEST(NoLinks, CreateNewAndMakeFoldersRefuseALinkedFolderOnTheWay) {
    TempDir dir;
    ASSERT_TRUE(make_folders(dir / "elsewhere"));
    ASSERT_TRUE(make_folders(dir / "inside"));
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no open that refuses links on the way; the engine's "
                    "reject_links checks each path before it is created";
#endif
    ASSERT_TRUE(quarn::testing::make_symlink(dir / "elsewhere", dir / "inside" / "via"));

    const auto file = File::create_new(dir / "inside" / "via" / "new.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::LinkRefused));
    const auto folder = make_folders(dir / "inside" / "via" / "a" / "b");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::LinkRefused));
    EXPECT_TRUE(list_directory(dir / "elsewhere")->empty());

    // A link where the folder itself should be is not taken for that folder.
    EXPECT_EQ(make_folders(dir / "inside" / "via").error().to_string(),
              quarn::testing::system_text(quarn::testing::SystemText::FileExists));
    // Without links everything works as before.
    EXPECT_TRUE(make_folders(dir / "inside" / "a" / "b"));
    EXPECT_TRUE(File::create_new(dir / "inside" / "a" / "b" / "new.txt"));
}

}  // namespace
}  // namespace quarn::platform
