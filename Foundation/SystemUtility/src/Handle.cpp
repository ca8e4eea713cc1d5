/*
 * Holds the throw, so the Handle template needs just a declaration and no exception header.
 */
#include "Foundation/SystemUtility/Handle.h"

#include "Foundation/SystemUtility/Exception.h"

namespace SystemUtility {

void ThrowNullHandleException(const char* file, int line) {
    throw NullHandleException(file, line);
}

}  // namespace SystemUtility
