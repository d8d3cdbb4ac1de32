// The program's own pseudo-random generator, with one fixed formula so that drawn names
// (cache directories, data files, subscription keys) follow the same sequence on every
// machine: state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
// The state starts at 0 when the process starts and is never reseeded by the program itself.
// One thread only.
#pragma once

#include <cstdint>

namespace corvia {

// The next number, 0 to 32767.
int rand();

// Sets the state. The program never calls it; tests use it to start from a known state.
void srand(uint32_t seed);

}  // namespace corvia
