// What the write path tells the compiler about where its code goes. After
// each write's system call that code is cold again, so the fewer cache lines
// and pages it spans, and the fewer calls and returns it makes, the less
// each buffer waits for it.
#pragma once

// Marks the few functions that every buffer of a stream runs through: kept
// side by side they share lines and pages, instead of lying wherever their
// files put them.
#if defined(_WIN32) && defined(__GNUC__)
// The linker sorts the ".text$" parts by name into one .text.
#define TAMS_HOT_PATH __attribute__((section(".text$tams_hot")))
#else
#define TAMS_HOT_PATH
#endif

// A step inlined into its one caller on the write path, and one kept out of
// it (rare, or where its frame would outlive the call it serves).
#if defined(__GNUC__)
#define TAMS_ALWAYS_INLINE __attribute__((always_inline))
#define TAMS_NOINLINE __attribute__((noinline))
#else
#define TAMS_ALWAYS_INLINE
#define TAMS_NOINLINE
#endif
