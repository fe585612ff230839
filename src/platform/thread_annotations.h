// Clang's thread safety attributes: which lock guards a field, which calls
// take or need a lock. A clang build with -Wthread-safety checks them
// (scripts/check-thread-safety.sh); other compilers ignore them.
#pragma once

#if defined(__clang__)
#  define ZEM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#  define ZEM_THREAD_ATTRIBUTE(x)
#endif

#define ZEM_CAPABILITY(name) ZEM_THREAD_ATTRIBUTE(capability(name))
#define ZEM_SCOPED_CAPABILITY ZEM_THREAD_ATTRIBUTE(scoped_lockable)
#define ZEM_GUARDED_BY(lock) ZEM_THREAD_ATTRIBUTE(guarded_by(lock))
#define ZEM_REQUIRES(...) ZEM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ZEM_EXCLUDES(...) ZEM_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ZEM_ACQUIRE(...) ZEM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ZEM_RELEASE(...) ZEM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ZEM_TRY_ACQUIRE(...) ZEM_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
