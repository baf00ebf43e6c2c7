#pragma once
// Raised errors (malformed data) and the exit request that ends a run.
#include <source_location>
#include <stdexcept>
#include <string>

namespace lib {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& msg, std::source_location where = std::source_location::current())
        : std::runtime_error(msg), where_(where) {}
    virtual const char* kind() const noexcept { return "Error"; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

#define ZV_ERROR_KIND(Name, Base)                                                                   \
    class Name : public Base {                                                                      \
    public:                                                                                         \
        explicit Name(const std::string& msg, std::source_location where = std::source_location::current()) \
            : Base(msg, where) {}                                                                   \
        const char* kind() const noexcept override { return #Name; }                                \
    };

ZV_ERROR_KIND(ValueError, Error)
ZV_ERROR_KIND(TypeError, Error)
ZV_ERROR_KIND(LookupError, Error)
ZV_ERROR_KIND(KeyError, LookupError)
ZV_ERROR_KIND(IndexError, LookupError)
#undef ZV_ERROR_KIND

// Ends the run with `code`. Deliberately not a std::exception, so that error handlers
// written as `catch (const std::exception&)` let it pass; a `catch (...)` must rethrow it.
struct ExitRequest {
    int code;
};

}  // namespace lib
