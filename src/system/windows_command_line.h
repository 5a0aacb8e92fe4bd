// A Windows command line split into its arguments. Windows hands a program
// its command line as one text; the C run time's split takes a backslash
// before a quotation mark for an escape, so that a quoted folder typed with
// a trailing separator ("D:\card\" --append, a batch file's "%~dp0") swallows
// the rest of the line. This split is the program's own: plain code, the same
// on every system, used by the Windows program.
#ifndef NEWENTRYFINDER_SYSTEM_WINDOWS_COMMAND_LINE_H_
#define NEWENTRYFINDER_SYSTEM_WINDOWS_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace sys {

// The arguments of `commandLine` after the program's name, split as the
// system's C library (msvcrt) splits them: words parted by spaces and tabs;
// quotation marks group and are dropped; 2n backslashes before a quotation
// mark give n backslashes, 2n+1 give n and a quotation mark kept; "" within
// quotation marks gives one kept; other backslashes are kept as they are.
// Except where a name cannot hold a quotation mark and a separator was
// meant: 2n+1 backslashes before a quotation mark followed by a space, a tab
// or the end give n+1 backslashes, and the quotation mark ends a quoted part
// ("D:\card\" --append gives D:\card\ and --append); and a quotation mark
// left at an argument's end is taken for the separator it replaced. The
// program's name is the first word, quoted or not, without escapes.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);

}  // namespace sys

#endif  // NEWENTRYFINDER_SYSTEM_WINDOWS_COMMAND_LINE_H_
