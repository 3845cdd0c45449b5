// Marks the few functions that every buffer of a stream runs through. After
// each write's system call their code is cold again, so the fewer cache lines
// and pages it spans the less each buffer waits for it: kept side by side
// they share them, instead of lying wherever their files put them.
#pragma once

#if defined(_WIN32) && defined(__GNUC__)
// The linker sorts the ".text$" parts by name into one .text.
#define TAMS_HOT_PATH __attribute__((section(".text$tams_hot")))
#else
#define TAMS_HOT_PATH
#endif
