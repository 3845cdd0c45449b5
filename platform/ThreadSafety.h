// Lock rules that the compiler checks: clang's -Wthread-safety turns a
// guarded field touched without its lock, or a method called without the
// locks it needs, into a build error (the tsa preset). Other compilers see
// empty macros, so the annotations cost nothing at run time.
#pragma once

#if defined(__clang__)
#define TAMS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAMS_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) TAMS_THREAD_ANNOTATION(capability(name))
// A guard that holds a lock for its lifetime.
#define SCOPED_CAPABILITY TAMS_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the lock held (a field may name
// several: all of them then to read or write).
#define GUARDED_BY(lock) TAMS_THREAD_ANNOTATION(guarded_by(lock))
// The lock is never taken while one of these is held (checked with
// -Wthread-safety-beta).
#define ACQUIRED_AFTER(...) TAMS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds these locks.
#define REQUIRES(...) TAMS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold these locks: the function takes them itself.
#define EXCLUDES(...) TAMS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes these locks and returns holding them, or releases them.
#define ACQUIRE(...) TAMS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TAMS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller holds this lock: from here on the analysis takes it as held.
// The shared form lets guarded fields be read but not written.
#define ASSERT_CAPABILITY(lock) TAMS_THREAD_ANNOTATION(assert_capability(lock))
#define ASSERT_SHARED_CAPABILITY(lock) TAMS_THREAD_ANNOTATION(assert_shared_capability(lock))
// The function returns a pointer to this lock.
#define RETURN_CAPABILITY(lock) TAMS_THREAD_ANNOTATION(lock_returned(lock))
// The body is not checked; its annotations still bind its callers.
#define NO_THREAD_SAFETY_ANALYSIS TAMS_THREAD_ANNOTATION(no_thread_safety_analysis)
