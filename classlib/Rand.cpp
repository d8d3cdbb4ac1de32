/*
 * Each draw steps one shared state; from 0 the first result is 38.
 */
#include "classlib/Rand.h"

namespace corvia {
namespace {

uint32_t randState = 0;

}  // namespace

int rand() {
  randState = randState * 214013u + 2531011u;
  return static_cast<int>((randState >> 16) & 0x7FFFu);
}

void srand(uint32_t seed) {
  randState = seed;
}

}  // namespace corvia
