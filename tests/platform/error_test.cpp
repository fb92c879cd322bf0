#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

Result<int> parse_positive(int value) {
    if (value <= 0) return fail("not positive");
    return value;
}

Result<int> doubled(int value) {
    const int v = TRY(parse_positive(value));
    return v * 2;
}

Status check(int value) {
    TRY(parse_positive(value));
    return {};
}

TEST(Error, ChainReadsOutermostFirstJoinedWithColons) {
    const Error error = Error("inner").wrap("middle").wrap("outer");
    EXPECT_EQ(error.to_string(), "outer: middle: inner");
    EXPECT_EQ(error.outermost(), "outer");
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), "middle");
}

TEST(Error, CancelledIsRecognisedByKindNotText) {
    EXPECT_TRUE(Error::cancelled().is_cancelled());
    EXPECT_EQ(Error::cancelled().to_string(), "Operation cancelled");
    EXPECT_FALSE(Error("Operation cancelled").is_cancelled());
}

TEST(Error, TryPropagatesFailuresAndYieldsValues) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error().to_string(), "not positive");
    EXPECT_TRUE(check(1).has_value());
    EXPECT_EQ(check(0).error().to_string(), "not positive");
}

TEST(Error, WithContextWrapsOnlyFailures) {
    EXPECT_EQ(with_context(parse_positive(0), "context").error().to_string(),
              "context: not positive");
    EXPECT_EQ(with_context(parse_positive(3), "context").value(), 3);
}

}  // namespace
}  // namespace quarn
