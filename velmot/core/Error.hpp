#pragma once

#include <stdexcept>
#include <string>

namespace velmot {

// Base of every typed error the program throws. User-facing errors carry their whole sentence
// in what(); low-level ones carry a short technical description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A POSIX failure: the operation that failed and its errno.
class PosixError : public Error {
public:
    PosixError(std::string operation, int code);
    int code() const { return code_; }
    const std::string& operation() const { return operation_; }

private:
    std::string operation_;
    int code_;
};

} // namespace velmot
