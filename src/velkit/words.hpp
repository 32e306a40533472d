#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkit {

// Splits a command line into words: blanks separate words; a double-quoted part is kept
// whole without its quotes ("" is an empty word); inside quotes \" stands for a quote and
// \\ for a backslash. An unterminated quote throws LineSyntaxError.
std::vector<std::string> splitWords(std::string_view line);

// Splits off the first word (the command word); the rest is the argument text, unparsed.
std::pair<std::string, std::string> splitCommand(std::string_view line);

// Quotes a word for a command line when it is empty or holds blanks, quotes or backslashes,
// so that splitWords gives it back whole.
std::string quoteWord(std::string_view word);

// Joins words into an argument text, each quoted when needed.
std::string joinWords(const std::vector<std::string>& words);

// A text as it may be echoed to a terminal: control characters (C0, DEL and the C1 range) and
// bytes that are not well-formed UTF-8 shown as \xNN, or \t, \n, \r; other characters as they
// are; cut after about `limit` bytes (never inside a UTF-8 character) with "... (N more bytes)".
std::string printable(std::string_view text, std::size_t limit = 300);

// The same escapes for a message that may span lines (a log line's text): line breaks stay,
// nothing is cut.
std::string printableLines(std::string_view text);

// True for a text of ASCII digits alone, at least one: no sign, blank or underscore. For digit
// fields of a fixed layout (an identifier, a part of a date or a name) rather than typed numbers.
bool plainDigits(std::string_view text);
// The text without its underscores when each one stands between two ASCII digits, as number
// words allow them (1_000, 2_5e3, 1_000.5); nothing when one stands anywhere else (_1, 1_,
// 1__0, 1_.5, 1e_5). The one rule of the whole-number and real-number readers.
std::optional<std::string> digitUnderscoresRemoved(std::string_view text);
// ASCII upper and lower case of a text.
std::string upper(std::string s);
std::string lower(std::string s);

}  // namespace velkit
