/*
 * Implements the atomic reference count and the deletion at zero.
 */
#include "Foundation/SystemUtility/Shared.h"

#include "Foundation/SystemUtility/Assert.h"

namespace SystemUtility {

void Shared::IncRef() {
    SU_ASSERT(nRef_.load() >= 0, "InterlockedExchangeAdd(&nRef_, 0) >= 0", "Shared");
    nRef_.fetch_add(1);
}

void Shared::DecRef() {
    SU_ASSERT(nRef_.load() > 0, "InterlockedExchangeAdd(&nRef_, 0) > 0", "Shared");
    // fetch_sub returns the value before the subtraction, so the one caller that sees 1 dropped
    // the last reference.
    if (nRef_.fetch_sub(1) == 1 && !deleting_) {
        // Set before the delete, so a handle made and dropped inside a destructor does not delete
        // again.
        deleting_ = true;
        delete this;  // the last reference ends the object
    }
}

int Shared::GetRef() const {
    return nRef_.load();
}

void Shared::SetNoDelete(bool noDelete) {
    deleting_ = noDelete;
}

}  // namespace SystemUtility
