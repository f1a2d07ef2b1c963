#pragma once

// Clang's thread-safety analysis (-Wthread-safety): which mutex guards a
// field, and which a function needs held. Other compilers ignore them.
#if defined(__clang__)
#define TABRISK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TABRISK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) TABRISK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TABRISK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TABRISK_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) TABRISK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TABRISK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TABRISK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TABRISK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
