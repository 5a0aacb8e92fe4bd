#include "system/windows_command_line.h"

namespace sys {

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Whether the argument ends right after the quotation mark at `quote`.
bool EndsAfter(const wchar_t* quote) {
  return quote[1] == L'\0' || IsBlank(quote[1]);
}

// Past the program's name: quotation marks group and are dropped, and a
// backslash is a backslash.
const wchar_t* SkipProgramName(const wchar_t* p) {
  bool quoted = false;
  for (; *p != L'\0' && (quoted || !IsBlank(*p)); ++p) {
    if (*p == L'"') quoted = !quoted;
  }
  return p;
}

// Reads one argument from `p`, which is on its first character; returns
// where it ended.
const wchar_t* ReadArgument(const wchar_t* p, std::wstring* argument) {
  bool quoted = false;
  while (*p != L'\0' && (quoted || !IsBlank(*p))) {
    size_t backslashes = 0;
    for (; *p == L'\\'; ++p) ++backslashes;
    if (*p != L'"') {
      // Backslashes before anything else are as typed.
      argument->append(backslashes, L'\\');
      if (*p != L'\0' && (quoted || !IsBlank(*p))) argument->push_back(*p++);
      continue;
    }
    if (backslashes % 2 == 1 && EndsAfter(p)) {
      // A separator before the closing quotation mark: no name holds a
      // quotation mark.
      argument->append(backslashes / 2 + 1, L'\\');
      quoted = false;
    } else if (backslashes % 2 == 1) {
      argument->append(backslashes / 2, L'\\');
      argument->push_back(L'"');
    } else if (quoted && p[1] == L'"') {
      argument->append(backslashes / 2, L'\\');
      argument->push_back(L'"');
      ++p;
    } else {
      argument->append(backslashes / 2, L'\\');
      quoted = !quoted;
    }
    ++p;
  }
  return p;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine) {
  std::vector<std::wstring> arguments;
  const wchar_t* p = SkipProgramName(commandLine);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == L'\0') break;
    std::wstring argument;
    p = ReadArgument(p, &argument);
    if (!argument.empty() && argument.back() == L'"') argument.back() = L'\\';
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace sys
