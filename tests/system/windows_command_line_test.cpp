#include "system/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::wstring>;

// Forms a user types or a batch file holds, with the arguments the program
// must see.
TEST(SplitCommandLineTest, AQuotedFolderWithATrailingSeparatorEndsAtItsQuote) {
  const struct {
    const wchar_t* line;
    Words arguments;
  } cases[] = {
      // The trailing separator quoted first, between and last.
      {LR"(nef.exe "D:\card\" --append)", {LR"(D:\card\)", L"--append"}},
      {LR"(nef.exe --append "D:\card\")", {L"--append", LR"(D:\card\)"}},
      {LR"(nef.exe --checksum "D:\My Card é\" D:\card\GAMES\MAZE.BIN)",
       {L"--checksum", LR"(D:\My Card é\)", LR"(D:\card\GAMES\MAZE.BIN)"}},
      {LR"(nef.exe --checksum "D:\A\" "D:\B\" x)",
       {L"--checksum", LR"(D:\A\)", LR"(D:\B\)", L"x"}},
      // A tab after it, and blanks before and after.
      {L"nef.exe \"D:\\card\\\"\t--append", {LR"(D:\card\)", L"--append"}},
      {LR"(nef.exe   "D:\card\"   --append  )", {LR"(D:\card\)", L"--append"}},
      // A batch file's "%~dp0" at a drive's root, and a drive root alone.
      {LR"("C:\Tools\nef.exe" "E:\" --append)", {LR"(E:\)", L"--append"}},
      {LR"(nef.exe "E:\")", {LR"(E:\)"}},
      {LR"(nef.exe E:\ --append)", {LR"(E:\)", L"--append"}},
      {LR"(nef.exe E:)", {L"E:"}},
      // Spaces and names outside any one code page.
      {LR"(nef.exe "D:\My Card")", {LR"(D:\My Card)"}},
      {LR"(nef.exe "D:\カード Ω\" --append)",
       {LR"(D:\カード Ω\)", L"--append"}},
      {LR"(nef.exe --checksum "Z:\ゲーム カード\GAMES\MAZE.BIN")",
       {L"--checksum", LR"(Z:\ゲーム カード\GAMES\MAZE.BIN)"}},
      // A share, and a separator typed twice.
      {LR"(nef.exe "\\server\share\" --append)",
       {LR"(\\server\share\)", L"--append"}},
      {LR"(nef.exe "D:\card\\" --append)", {LR"(D:\card\)", L"--append"}},
      // Unquoted, the quotation mark left over stands for the separator.
      {LR"(nef.exe D:\card\" --append)", {LR"(D:\card\)", L"--append"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

// Every other form is split as the system's C library splits it.
TEST(SplitCommandLineTest, OtherFormsAsTheCLibrarySplitsThem) {
  const struct {
    const wchar_t* line;
    Words arguments;
  } cases[] = {
      {L"nef.exe", {}},
      {L"nef.exe   ", {}},
      {L"", {}},
      {LR"("C:\Program Files\nef\nef.exe" D:\card)", {LR"(D:\card)"}},
      {LR"(C:\nef\"my tools"\nef.exe a)", {L"a"}},
      {LR"(nef.exe a\\b c\d)", {LR"(a\\b)", LR"(c\d)"}},
      {LR"(nef.exe "a\\" b)", {LR"(a\)", L"b"}},
      {LR"(nef.exe a\"b)", {LR"(a"b)"}},
      {LR"(nef.exe "a\"b c")", {LR"(a"b c)"}},
      {LR"(nef.exe "a\\\"b")", {LR"(a\"b)"}},
      {LR"(nef.exe "a""b")", {LR"(a"b)"}},
      {LR"(nef.exe a"b c"d)", {L"ab cd"}},
      {LR"(nef.exe "" x)", {L"", L"x"}},
      {LR"(nef.exe -- --help)", {L"--", L"--help"}},
      // A quotation mark at the end after an escaped one: the separator
      // (the form the program took before it split the line itself).
      {LR"(nef.exe "a\"")", {LR"(a\)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::SplitCommandLine(c.line), c.arguments) << c.line;
  }
}

}  // namespace
