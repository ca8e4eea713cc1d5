/*
 * Builds the exception texts and generates Name, Clone and Throw for each class from one macro.
 * what() caches the result of the virtual ToString, which in turn calls the virtual Name, so a
 * derived class changes the text by overriding either.
 */
#include "Foundation/SystemUtility/Exception.h"

#include <cstring>

#include "Foundation/SystemUtility/Assert.h"
#include "Foundation/SystemUtility/StaticMutex.h"
#include "Foundation/SystemUtility/StringUti.h"

namespace SystemUtility {
namespace {

// The library's one lock for cached exception texts.
constinit StaticMutex g_textMutex;

}  // namespace

const char* Exception::what() const noexcept {
    // The lock is shared by all exception objects and is not recursive: a ToString that called
    // what() would fail the mutex's assertion.
    StaticMutexLock lock(g_textMutex);
    if (text_.empty()) text_ = ToString();
    return text_.c_str();
}

std::string Exception::ToString() const {
    std::string out;
    if (file_ != nullptr && line_ > 0) out = FormatString("%s:%d: ", file_, line_);
    return out + Name();
}

std::string ThreadSyscallException::ToString() const {
    // The qualified call skips virtual dispatch, which would re-enter this function.
    std::string out = Exception::ToString();
    if (error_ != 0) {
        out += ":\nthread syscall exception: ";
        // Gives null for an error number the C library does not know.
        const char* msg = strerrordesc_np(error_);
        if (msg != nullptr) {
            SU_ASSERT(msg[0] != '\0', "msg && strlen( ( char* )msg ) > 0", "ThreadException");
            out += msg;
        } else {
            out += "unknown thread error: " + FormatString("error=%d", error_);
        }
    }
    return out;
}

// Each class needs its own expansion, because `*this` has the type of the class that defines the
// function: an inherited Clone or Throw would slice the object to its base.
#define SU_EXCEPTION_BASICS(Class, NameText) \
    std::string Class::Name() const {        \
        return NameText;                     \
    }                                        \
    Exception* Class::Clone() const {        \
        return new Class(*this);             \
    }                                        \
    void Class::Throw() const {              \
        throw *this;                         \
    }

SU_EXCEPTION_BASICS(Exception, "SystemUtility::Exception")
SU_EXCEPTION_BASICS(NullHandleException, "SystemUtility::NullHandleException")
SU_EXCEPTION_BASICS(IllegalArgumentException, "SystemUtility::IllegalArgumentException")
SU_EXCEPTION_BASICS(ThreadSyscallException, "ThreadSyscallException")
SU_EXCEPTION_BASICS(ThreadStartedException, "ThreadStartedException")
SU_EXCEPTION_BASICS(ThreadNotStartedException, "ThreadNotStartedException")
SU_EXCEPTION_BASICS(BadThreadControlException, "BadThreadControlException")
SU_EXCEPTION_BASICS(ThreadLockedException, "ThreadLockedException")

#undef SU_EXCEPTION_BASICS

}  // namespace SystemUtility
