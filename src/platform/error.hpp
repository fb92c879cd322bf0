// Errors as values: one user-facing message, an optional cause, and a kind.
//
// A layer that adds context wraps the lower error as its cause; shown to the user,
// the chain reads outermost first, joined with ": ". Cancellation is an error value
// too, recognised by its kind (never by its text), so job drivers can turn it into
// a "cancelled" outcome instead of a failure.
#pragma once

#include <memory>
#include <string>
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

class [[nodiscard]] Error {
public:
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
        : m_message(std::move(message)), m_kind(kind) {}
    Error(std::string message, Error cause)
        : m_message(std::move(message)), m_cause(std::make_shared<const Error>(std::move(cause))) {}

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

    // This error as the cause of a new one carrying `context`.
    Error wrap(std::string context) && { return Error(std::move(context), std::move(*this)); }
    Error wrap(std::string context) const& { return Error(std::move(context), Error(*this)); }

private:
    std::string m_message;
    std::shared_ptr<const Error> m_cause;
    ErrorKind m_kind = ErrorKind::Other;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(std::string message, Error cause) {
    return tl::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

// Adds `context` around the error of a failed result; a success passes unchanged.
template <typename T>
Result<T> with_context(Result<T> result, std::string context) {
    if (result) return result;
    return tl::unexpected<Error>(std::move(result).error().wrap(std::move(context)));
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
