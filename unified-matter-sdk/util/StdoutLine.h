#pragma once

namespace unified {

// Writes `format` (printf-style) unprefixed to standard output and flushes it: the layer's
// parameter guards and trace lines. Safe from any thread. Never pass secrets.
void printStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace unified
