#pragma once
// The signals that end a session (SIGINT, SIGTERM, SIGHUP), known from the moment they arrive.
// The loop hears of a signal only on a later turn, after the steps queued before it; a runner of
// lines asks here, so that no line starts once one has arrived.

namespace quorvane::app {

// Records the arrival of each of those signals that has a handler of the program's own, in
// front of that handler, which still runs as before; a signal left to its default action or
// ignored is left as it is. A handler installed since the last call (one that replaced the
// record) is put behind a record again. Call it on the loop's thread, after the program has
// installed its handlers, and again (or recordSignalArrivalsAgain) before each look at arrivedSignal.
void recordSignalArrivals();

// recordSignalArrivals, unless it last ran less than a few milliseconds ago: a look before each
// of a script's many lines then costs no system call, and a handler installed meanwhile is put
// behind a record again within that time.
void recordSignalArrivalsAgain();

// The first of those signals to arrive since recording began; 0 when none has.
int arrivedSignal();

// The status shells give a death by `signo`.
constexpr int signalStatus(int signo) { return 128 + signo; }

}  // namespace quorvane::app
