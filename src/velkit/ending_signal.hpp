#pragma once
// The signal that ends the program, known from the moment it arrives. The loop hears of a signal
// only once the step it runs yields; a long computation on the loop (thousands of bars, a table
// of thousands of rows) asks here between its items and gives up at once.

namespace velkit {

// Notes that `signo` arrived; the first one noted stays. Safe in a signal handler.
void noteEndingSignal(int signo) noexcept;

// The first signal noted; 0 while none has been.
int endingSignal() noexcept;

// Throws operation_aborted once an ending signal has been noted.
void throwIfEnding();

}  // namespace velkit
