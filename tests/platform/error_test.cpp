/*
 * Checks how errors are built, wrapped and passed on, working on values in memory without touching
 * the disk. Small helper functions fail on demand, and the tests follow the failure through TRY
 * and with_context to the final text. Each wrapping adds a layer in front while the kind and the
 * subject of the cause stay readable from the outside.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Zero counts as a failure too, which check(0) relies on.
Result<int> parse_positive(int value) {
    if (value <= 0) return fail("not positive");
    return value;
}

Result<int> doubled(int value) {
    // TRY yields the value or returns the error from this function, so doubled(-1) never reaches
    // the multiplication.
    const int v = TRY(parse_positive(value));
    return v * 2;
}

Status check(int value) {
    // Here the value is dropped, and the error of a Result<int> leaves as the error of a Status.
    TRY(parse_positive(value));
    return {};
}

TEST(Error, ChainReadsOutermostFirstJoinedWithColons) {
    const Error error = with_context(with_context(Error("inner"), "middle"), "outer");
    EXPECT_EQ(error.to_string(), "outer: middle: inner");
    EXPECT_EQ(error.outermost(), "outer");
    // cause() goes down one layer only: from "outer" to "middle", not to "inner".
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), "middle");
}

TEST(Error, CancelledIsRecognisedByKindNotText) {
    EXPECT_TRUE(Error::cancelled().is_cancelled());
    EXPECT_EQ(Error::cancelled().to_string(), "Operation cancelled");
    // The same words under the default kind must not count as a cancellation.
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

TEST(Error, ContextKeepsTheCausesKindThroughEveryLayer) {
    // A cancellation wrapped by any layer is still a cancellation; so is every other kind.
    for (const ErrorKind kind : {ErrorKind::Cancelled, ErrorKind::NotFound,
                                 ErrorKind::LongerThanDeclared, ErrorKind::Other}) {
        const Error inner("inner", kind);
        const Error outer = with_context(with_context(inner, "middle"), "outer");
        EXPECT_EQ(outer.kind(), kind);
        EXPECT_EQ(outer.to_string(), "outer: middle: inner");
        // Wrapping a Result is a separate path from wrapping an Error, so the kind is checked on
        // both.
        const Result<int> failed = with_context(Result<int>(fail(inner)), "outer");
        EXPECT_EQ(failed.error().kind(), kind);
    }
    const Error stopped = with_context(Error::cancelled(), "Archive integrity test failed");
    EXPECT_TRUE(stopped.is_cancelled());
    EXPECT_EQ(stopped.to_string(), "Archive integrity test failed: Operation cancelled");
}

TEST(Error, SubjectRidesAlongWithoutChangingTheText) {
    EXPECT_EQ(Error("plain").subject(), nullptr);
    const Error os = Error("No such file or directory").about(FileOperation::Open, "a/b.zip");
    const Error outer = with_context(os, "Cannot lock the source archive");
    EXPECT_EQ(outer.to_string(), "Cannot lock the source archive: No such file or directory");
    // The subject was attached to the inner error, yet it is found from the outer one.
    ASSERT_NE(outer.subject(), nullptr);
    EXPECT_EQ(outer.subject()->operation, FileOperation::Open);
    EXPECT_EQ(outer.subject()->path, std::filesystem::path("a/b.zip"));
    EXPECT_EQ(operation_text(outer.subject()->operation), "open");
    // The outermost subject of the chain is the one reported.
    const Error named = with_context(os, "outer").about(FileOperation::Write, "c");
    // The chain now holds two subjects, "c" outside and "a/b.zip" inside.
    EXPECT_EQ(named.subject()->path, std::filesystem::path("c"));
}

}  // namespace
}  // namespace quarn
