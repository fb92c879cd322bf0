// Errors as values: one user-facing message, an optional cause, and a kind.
//
// A layer adds context one way: with_context(), which makes the lower error the cause
// of a new one carrying the context. Shown to the user, the chain reads outermost
// first, joined with ": ". The new error keeps its cause's kind, so a cancellation
// stays a cancellation through any number of layers: job drivers recognise it by its
// kind (never by its text) and turn it into a "cancelled" outcome instead of a failure.
//
// An operating-system error also says what it concerns: the operation the system
// refused and the path it was given (its subject). The subject is not part of the
// message, because the product shows the system's own text alone in most places; a
// caller that names the path itself (the command line) reads it from subject().
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace quarn {

enum class ErrorKind {
    Other,
    Cancelled,
    NotFound,  // the operating system reported that a file or folder does not exist
    // A stream's data is complete, and bytes after it belong to nothing (junk after the
    // last gzip member); the reader of the contents decides whether that matters.
    TrailingData,
    // A member's data is longer, or ends shorter, than the size its archive declares;
    // callers may put the message they promise users in front of the reader's own.
    LongerThanDeclared,
    ShorterThanDeclared,
};

// What the system was asked to do when it failed. operation_text() gives each as the
// words that take the path in "Cannot <operation> <path>".
enum class FileOperation {
    Open,
    Create,
    Read,
    Write,
    Flush,
    SetLength,
    Lock,
    ReadMetadata,
    MakeFolder,
    ListFolder,
    Delete,
    Rename,
    FreeSpace,
    SetMetadata,
};

inline std::string_view operation_text(FileOperation operation) {
    // In the order of FileOperation.
    static constexpr std::string_view kTexts[] = {"open",
                                                  "create",
                                                  "read",
                                                  "write",
                                                  "flush",
                                                  "set the length of",
                                                  "lock",
                                                  "read the metadata of",
                                                  "create the folder",
                                                  "list the folder",
                                                  "delete",
                                                  "rename",
                                                  "read the free space of",
                                                  "set the time or permissions of"};
    static_assert(std::size(kTexts) == static_cast<std::size_t>(FileOperation::SetMetadata) + 1);
    return kTexts[static_cast<std::size_t>(operation)];
}

// The operation an operating-system error comes from and the path it concerned.
struct ErrorSubject {
    FileOperation operation = FileOperation::Open;
    std::filesystem::path path;
};

class [[nodiscard]] Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
        : m_message(std::move(message)), m_kind(kind) {}

    // The error a job raises when it sees its cancel flag.
    static Error cancelled() { return Error("Operation cancelled", ErrorKind::Cancelled); }

    const std::string& message() const { return m_message; }
    // The first message of the chain; used where one sentence is shown.
    const std::string& outermost() const { return m_message; }
    const Error* cause() const { return m_cause.get(); }
    ErrorKind kind() const { return m_kind; }
    bool is_cancelled() const { return m_kind == ErrorKind::Cancelled; }
    bool is_not_found() const { return m_kind == ErrorKind::NotFound; }

    // The whole chain, outermost first, joined with ": ".
    std::string to_string() const {
        std::string text = m_message;
        for (const Error* e = cause(); e != nullptr; e = e->cause()) {
            text += ": ";
            text += e->message();
        }
        return text;
    }

    // The subject of the outermost error in the chain that has one; none when no error
    // of the chain came from the operating system with a path.
    const ErrorSubject* subject() const {
        for (const Error* e = this; e != nullptr; e = e->cause())
            if (e->m_subject) return e->m_subject.get();
        return nullptr;
    }
    // This error with its subject: the operation that failed on `path`.
    Error about(FileOperation operation, std::filesystem::path path) && {
        m_subject = std::make_shared<const ErrorSubject>(ErrorSubject{operation, std::move(path)});
        return std::move(*this);
    }

    friend Error with_context(Error cause, std::string context);

private:
    std::string m_message;
    std::shared_ptr<const Error> m_cause;
    ErrorKind m_kind = ErrorKind::Other;
    std::shared_ptr<const ErrorSubject> m_subject;
};

// The one way to add context: a new error with `context` as its message, `cause` as its
// cause and the cause's kind.
inline Error with_context(Error cause, std::string context) {
    Error outer(std::move(context), cause.kind());
    outer.m_cause = std::make_shared<const Error>(std::move(cause));
    return outer;
}

template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

// The same around the error of a failed result; a success passes unchanged.
template <typename T>
Result<T> with_context(Result<T> result, std::string context) {
    if (result) return result;
    return fail(with_context(std::move(result).error(), std::move(context)));
}

namespace detail {
template <typename T>
T take_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void take_value(Status&&) {}
}  // namespace detail

}  // namespace quarn

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value (nothing for Status). Nested uses get distinct names.
#define QUARN_TRY_CONCAT_(a, b) a##b
#define QUARN_TRY_CONCAT(a, b) QUARN_TRY_CONCAT_(a, b)
#define QUARN_TRY_IMPL(expr, result)                                                     \
    __extension__({                                                                      \
        auto result = (expr);                                                            \
        if (!result) return ::tl::unexpected<::quarn::Error>(std::move(result).error()); \
        ::quarn::detail::take_value(std::move(result));                                  \
    })
#define TRY(expr) QUARN_TRY_IMPL(expr, QUARN_TRY_CONCAT(quarn_try_result_, __COUNTER__))
