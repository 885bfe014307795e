/*
 * Maps each SharedMutex operation onto the matching slim reader-writer lock call, using the
 * pointer-sized member as the lock itself.
 */
#include "utils/sharedmutex.hpp"

#include <windows.h>

namespace utils {

namespace {
// The lock lives in the void* member, so the two must match in size; a zeroed member is the
// unlocked state.
static_assert(sizeof(SRWLOCK) == sizeof(void*));
PSRWLOCK srw(void*& p) { return reinterpret_cast<PSRWLOCK>(&p); }
}  // namespace

void SharedMutex::lock() { ::AcquireSRWLockExclusive(srw(srw_)); }
bool SharedMutex::try_lock() { return ::TryAcquireSRWLockExclusive(srw(srw_)) != 0; }
void SharedMutex::unlock() { ::ReleaseSRWLockExclusive(srw(srw_)); }
void SharedMutex::lock_shared() { ::AcquireSRWLockShared(srw(srw_)); }
bool SharedMutex::try_lock_shared() { return ::TryAcquireSRWLockShared(srw(srw_)) != 0; }
void SharedMutex::unlock_shared() { ::ReleaseSRWLockShared(srw(srw_)); }

}  // namespace utils
