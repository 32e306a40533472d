#pragma once
// The character set that typed text is read and shown in.

namespace quorvane::app {

// Takes the character classes of the environment's locale (LC_CTYPE alone: numbers keep the C
// form), so that the line editor takes and shows non-ASCII text. Where the environment names
// the C or POSIX locale, or one the system lacks, UTF-8 is taken when the system has C.UTF-8.
void useEnvironmentCharset();

}  // namespace quorvane::app
