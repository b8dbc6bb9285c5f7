#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// An error as the system's error model names it: a domain and a code.
struct ErrorCode {
    std::string domain;
    int64_t code = 0;
    bool operator==(const ErrorCode&) const = default;
};

namespace ErrorDomain {
    inline constexpr std::string_view posix = "NSPOSIXErrorDomain";
    inline constexpr std::string_view url = "NSURLErrorDomain";
    inline constexpr std::string_view cocoa = "NSCocoaErrorDomain";
    // This program's own error types that name no other domain.
    inline constexpr std::string_view velmot = "com.velmot.Velmot";
}

// Base of every typed error the program throws. User-facing errors carry their whole sentence
// in what(); low-level ones carry a short technical description. An error may carry the errors
// that caused it: underlying errors (as a system error reports them), then the stored values of
// its own that are errors, each in order, so a reader can find the real cause however deeply an
// engine wrapped it.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The domain and code this error bridges to; the program's own types answer their domain
    // and 1 unless they say otherwise.
    virtual ErrorCode bridged() const { return { std::string(ErrorDomain::velmot), 1 }; }
    const std::vector<std::exception_ptr>& underlyingErrors() const { return underlying_; }
    const std::vector<std::exception_ptr>& storedErrors() const { return stored_; }

protected:
    // Set while the error is being built, in the order a reader should meet them.
    void addUnderlying(std::exception_ptr error) { underlying_.push_back(std::move(error)); }
    void addStored(std::exception_ptr part) { stored_.push_back(std::move(part)); }

private:
    std::vector<std::exception_ptr> underlying_;
    std::vector<std::exception_ptr> stored_;
};

// The domain and code of any exception: an Error's own, a std::system_error of the generic or
// system category as a POSIX error, anything else as this program's domain with code 1.
ErrorCode bridgedCode(const std::exception& error);

// A POSIX failure: the operation that failed and its errno.
class PosixError : public Error {
public:
    PosixError(std::string operation, int code);
    int code() const { return code_; }
    const std::string& operation() const { return operation_; }
    ErrorCode bridged() const override { return { std::string(ErrorDomain::posix), code_ }; }

private:
    std::string operation_;
    int code_;
};

// A failure of a network transfer, with the URL loading system's code (negative).
class UrlError : public Error {
public:
    static constexpr int kTimedOut = -1001;
    static constexpr int kCannotFindHost = -1003;
    static constexpr int kCannotConnectToHost = -1004;
    static constexpr int kNetworkConnectionLost = -1005;
    static constexpr int kDNSLookupFailed = -1006;
    static constexpr int kNotConnectedToInternet = -1009;
    static constexpr int kInternationalRoamingOff = -1018;
    static constexpr int kDataNotAllowed = -1020;

    explicit UrlError(int code, std::vector<std::exception_ptr> underlying = {});
    int code() const { return code_; }
    ErrorCode bridged() const override { return { std::string(ErrorDomain::url), code_ }; }

private:
    int code_;
};

// A file operation the way the system's file layer reports it.
class CocoaError : public Error {
public:
    static constexpr int kFileNoSuchFile = 4;
    static constexpr int kFileReadNoPermission = 257;
    static constexpr int kFileWriteUnknown = 512;
    static constexpr int kFileWriteNoPermission = 513;
    static constexpr int kFileWriteOutOfSpace = 640;
    static constexpr int kFileWriteVolumeReadOnly = 642;

    explicit CocoaError(int code, std::vector<std::exception_ptr> underlying = {});
    int code() const { return code_; }
    ErrorCode bridged() const override { return { std::string(ErrorDomain::cocoa), code_ }; }

private:
    int code_;
};

// Work given up because its caller cancelled it; never a failure of its own.
class CancellationError : public Error {
public:
    CancellationError()
        : Error("cancelled")
    {
    }
};

} // namespace velmot
