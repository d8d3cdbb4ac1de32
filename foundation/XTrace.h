// trace: the program's diagnostic hook. It takes printf-style arguments, checks them at
// compile time, and prints and records nothing; the texts passed to it are not output.
#pragma once

namespace corvia {

// Always 0.
int trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace corvia
