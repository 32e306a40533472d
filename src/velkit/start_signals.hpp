#pragma once
// The signals the process was started with ignored (as a shell without job control starts a
// background command with SIGINT and SIGQUIT ignored, or nohup with SIGHUP): a handler is never
// set for them, so that they stay ignored.
namespace velkit {

// Whether `signo` was ignored when the process started.
bool ignoredAtStart(int signo);

}  // namespace velkit
