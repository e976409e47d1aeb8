#pragma once
// Qt hands a queued call, a cross-thread signal or a posted event from one
// thread to the next under locks inside Qt Core, which is not built with the
// thread sanitizer, so the tool cannot see that hand-off and takes what the
// receiver reads of the sender's writes for a race. A hand-off of ours tells
// it here: handOffRelease(key) on the sending thread before the post,
// handOffAcquire(key) on the receiving one before it reads; what the sender
// writes after the release is still checked. Outside a thread-sanitized
// build both are empty.
#if defined(__SANITIZE_THREAD__)
#define ORVALLE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVALLE_TSAN 1
#endif
#endif

#if defined(ORVALLE_TSAN)
#include <sanitizer/tsan_interface.h>

inline void handOffRelease(const void *key) { __tsan_release(const_cast<void *>(key)); }
inline void handOffAcquire(const void *key) { __tsan_acquire(const_cast<void *>(key)); }
#else
inline void handOffRelease(const void *) {}
inline void handOffAcquire(const void *) {}
#endif
