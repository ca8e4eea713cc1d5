#pragma once

#include <exception>
#include <string>
#include <utility>

namespace SystemUtility {

// Base of the utility library's exceptions. Each carries the source file and
// line of the statement that raised it (file null, line 0 when not given).
class Exception : public std::exception {
public:
    Exception() = default;
    Exception(const char* file, int line) : file_(file), line_(line) {}
    ~Exception() override = default;

    // ToString(), built once and cached under the library's lock.
    const char* what() const noexcept override;
    virtual std::string Name() const;
    // "<file>:<line>: " when the file is set and the line is above 0, then Name().
    virtual std::string ToString() const;
    // A heap copy of the same class, owned by the caller.
    virtual Exception* Clone() const;
    // Throws a copy of this object as its own class.
    [[noreturn]] virtual void Throw() const;

    const char* File() const { return file_; }
    int Line() const { return line_; }

private:
    const char* file_ = nullptr;
    int line_ = 0;
    mutable std::string text_;
};

class NullHandleException : public Exception {
public:
    using Exception::Exception;
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;
};

class IllegalArgumentException : public Exception {
public:
    using Exception::Exception;
    IllegalArgumentException(const char* file, int line, std::string reason)
        : Exception(file, line), reason_(std::move(reason)) {}
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;

    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// A failed system call of a thread operation; `error` is the raw errno value.
class ThreadSyscallException : public Exception {
public:
    using Exception::Exception;
    ThreadSyscallException(const char* file, int line, int error)
        : Exception(file, line), error_(error) {}
    std::string Name() const override;
    // The base text, then, when the error is not 0, ":\nthread syscall
    // exception: " and the system's description of the error.
    std::string ToString() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;

    int Error() const { return error_; }

private:
    int error_ = 0;
};

class ThreadStartedException : public Exception {
public:
    using Exception::Exception;
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;
};

class ThreadNotStartedException : public Exception {
public:
    using Exception::Exception;
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;
};

class BadThreadControlException : public Exception {
public:
    using Exception::Exception;
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;
};

class ThreadLockedException : public Exception {
public:
    using Exception::Exception;
    std::string Name() const override;
    Exception* Clone() const override;
    [[noreturn]] void Throw() const override;
};

}  // namespace SystemUtility
