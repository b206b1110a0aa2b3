#pragma once

// Crash-signal handlers: a fatal signal is logged with a backtrace of the thread that received
// it, and then takes the course it had before the handlers were installed.

#include "platform/matter/core/Error.h"

namespace unified {

// Installs the crash-signal handler for SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGTRAP and SIGFPE (in
// this order) and keeps each signal's previous action. Returns success, or kInternal after logging
// "Failed to set signal handler for signal %d (errno: %s)" when a signal's action cannot be set:
// the signals before it keep the new handler, the later ones are not tried. A signal that already
// has the handler is left alone, so a later call never records the handler as its own previous
// action. Call from one thread at a time.
//
// On a crash signal the handler, on the thread that received it, writes the start banner,
// "Received signal N (description)", up to 50 frame lines "#NN: symbol" and the end banner to
// standard error in the logger's line form, using only async-signal-safe calls; then it puts
// every saved action back and raises the signal again.
matter::Error installCrashHandlers();

}  // namespace unified
