#pragma once
// The character set that typed text is read and shown in.

namespace quorvane::app {

// Takes the character classes of the environment's locale (LC_CTYPE alone: numbers keep the C
// form), so that the line editor takes and shows non-ASCII text. Where the environment names
// the C or POSIX locale, or one the system lacks, UTF-8 is taken when the system has C.UTF-8.
// The environment then names the locale taken (LC_ALL when it is set, else LC_CTYPE). Call it
// once, before any thread starts: the locale and the environment are the whole process's.
void useEnvironmentCharset();

}  // namespace quorvane::app
