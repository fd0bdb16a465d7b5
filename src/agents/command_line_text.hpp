#pragma once
// An argument list as one line of text and back, with shell-like quoting.
// Nothing here runs a shell: the line is the owner's own, and programs are
// started with the list directly.
//
// "Character" here means one Unicode code point. Reading code points rather
// than grapheme clusters keeps splitArguments(shellQuoted(x)) == x for every
// list, even when a combining mark follows a quote or a backslash.

#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// Splits a line into arguments: White_Space separates; '…' and "…" quote;
// a backslash escapes the next character outside single quotes and is dropped.
std::vector<std::string> splitArguments(std::string_view line);

// True when `argument` holds a character that is neither a letter, mark or
// number of any script (general categories L, M, N) nor one of "-_./=:,+@%^".
// The empty argument does not need quoting by this test.
bool needsQuoting(std::string_view argument);

// Joins the arguments with single spaces, writing "" as '' and an argument
// that needsQuoting() inside single quotes, each ' as '\''.
std::string shellQuoted(const std::vector<std::string>& arguments);

}  // namespace vestrel
