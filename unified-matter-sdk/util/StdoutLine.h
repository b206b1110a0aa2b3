#pragma once
// The unified layer's unprefixed standard output: its parameter guards and trace lines, written
// through platform/logging in order with the other console lines.

namespace unified {

// Writes `format` (printf-style) unprefixed to standard output and flushes it. Safe from any
// thread; each call's text is written whole. Never pass secrets.
void printStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace unified
