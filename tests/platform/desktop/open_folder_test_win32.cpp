// "Open folder" on Windows: what is refused before the shell is asked. (Starting the
// shell's handler is seen in CI's run of the window under Wine; a test would leave a
// file manager open.)
#include "platform/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

using quarn::testing::TempDir;
using quarn::testing::write_file;

TEST(OpenFolder, RefusesWhatIsNotAFolder) {
    const TempDir dir;
    write_file(dir / "file.txt", "x");
    const Status missing = open_in_file_manager(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
    const Status file = open_in_file_manager(dir / "file.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().to_string(), "Not a folder");
}

}  // namespace
}  // namespace quarn::platform
