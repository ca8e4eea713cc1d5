/*
 * Makes the pthread mutex on demand without another lock: threads racing in the first Lock may
 * each build one, but a compare-and-exchange publishes a single winner, which later calls reuse.
 */
#include "Foundation/SystemUtility/StaticMutex.h"

#include "Foundation/SystemUtility/Assert.h"

namespace SystemUtility {
namespace {

pthread_mutex_t* NewErrorCheckMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With this type a second lock by the owner and an unlock by another thread return an error,
    // which the assertions on `rc` turn into an abort.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    auto* mutex = new pthread_mutex_t;
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex;
}

}  // namespace

void StaticMutex::Lock() {
    pthread_mutex_t* mutex = mutex_.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        pthread_mutex_t* mine = NewErrorCheckMutex();
        // The release half pairs with the acquire loads, so whoever reads the pointer also sees an
        // initialised mutex.
        if (mutex_.compare_exchange_strong(mutex, mine, std::memory_order_acq_rel)) {
            mutex = mine;
        } else {
            // Another thread published its mutex first; `mutex` now holds it.
            pthread_mutex_destroy(mine);
            delete mine;  // never published, so nobody else holds it
        }
    }
    int rc = pthread_mutex_lock(mutex);
    SU_ASSERT(rc == 0, "mutex_->RecursionCount == 1", "StaticMutex");
}

void StaticMutex::Unlock() {
    pthread_mutex_t* mutex = mutex_.load(std::memory_order_acquire);
    SU_ASSERT(mutex != nullptr, "mutex_ != 0", "StaticMutex");
    int rc = pthread_mutex_unlock(mutex);
    SU_ASSERT(rc == 0, "mutex_->RecursionCount == 1", "StaticMutex");
}

}  // namespace SystemUtility
