#include "rename/rename_plan.h"

#include <algorithm>
#include <memory>

#include "romdb/romdb.h"
#include "run/menu_entry.h"

namespace {

char UpperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), UpperCase);
  return text;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return UpperCased(a) == UpperCased(b);
}

// Why `name` cannot be a ROM name of the database, or an empty text: it is
// taken exactly when the database's own loader takes a line that names it
// without a message.
std::string DatabaseNameProblem(const std::string& name) {
  if (name.size() > static_cast<size_t>(ROMDB_FILE_LEN)) {
    return "is longer than 8 characters";
  }
  if (name.find_first_of("\t\r\n") != std::string::npos ||
      name.find('\0') != std::string::npos || name == "-") {
    return "holds a character other than A-Z, 0-9 and _";
  }
  const std::string line = "-\t" + name + "\t-\t-\t00000001\n";
  std::string messages;
  const RomDbHolder db(RomDbLoadBytes(line.data(), line.size(), &messages));
  if (db == nullptr) return "cannot be checked: out of memory";
  if (!messages.empty() || db->count != 1)
    return "holds a character other than A-Z, 0-9 and _";
  return std::string();
}

// A menu record's ROM field as a run reads it, or an empty text when the
// record is no game.
std::string RecordRom(const char* record) {
  char terminated[LINE_LEN + 1];
  std::copy(record, record + LINE_LEN, terminated);
  terminated[LINE_LEN] = '\0';
  // A NUL byte makes the record short to a run, which then reads no field.
  if (std::find(terminated, terminated + LINE_LEN, '\0') !=
      terminated + LINE_LEN) {
    return std::string();
  }
  MenuEntry entry(terminated);
  const std::string rom = entry.GetRomFile();
  return MenuEntry::IsGame(rom.c_str()) ? rom : std::string();
}

// The tabs a run writes after a ROM column of `length` characters, up to
// the next column: the column is padded to the next tab stop, then parted.
size_t RunTabsAfter(size_t length) {
  return length < static_cast<size_t>(ROMDB_FILE_LEN) ? 2 : 1;
}

}  // namespace

std::string CheckRenameNames(const std::string& oldName,
                             const std::string& typedNew,
                             std::string* newName) {
  if (oldName.empty() || oldName.size() > MenuEntry::FILE_LEN) {
    return "the ROM name " + oldName + " is no menu ROM name (1 to 8 " +
           "characters)";
  }
  if (std::any_of(oldName.begin(), oldName.end(), [](char c) {
        return c < ' ' || c > '~' || c == '/' || c == '\\';
      })) {
    return "the ROM name " + oldName +
           " is no menu ROM name (printable ASCII characters, no / or \\)";
  }
  if (oldName[0] == '-' || oldName[0] == ' ') {
    return "the ROM name " + oldName + " names no game (it starts with " +
           (oldName[0] == '-' ? "-" : "a space") + ")";
  }
  *newName = UpperCased(typedNew);
  if (typedNew.empty()) return "the new ROM name is empty";
  const std::string problem = DatabaseNameProblem(*newName);
  if (!problem.empty()) {
    return "the new ROM name " + typedNew + " " + problem +
           " (the database's file names are 1 to 8 of A-Z, 0-9 and _)";
  }
  if (*newName == UpperCased(oldName)) {
    return "the new ROM name " + typedNew + " is " + oldName +
           (typedNew == oldName ? "" : " in another case") +
           ": nothing to rename (the database takes names whatever their "
           "case)";
  }
  return std::string();
}

MenuRename PlanMenuRename(const std::string& menu, const std::string& oldName,
                          const std::string& newName) {
  MenuRename plan;
  if (menu.size() % LINE_LEN != 0) {
    plan.error = "its size, " + std::to_string(menu.size()) +
                 " bytes, is not a whole number of 64-byte records";
  } else if (menu.find_first_of("\r\n") != std::string::npos) {
    plan.error = "it holds line breaks (as a menu saved by a text editor does)";
  }
  if (!plan.error.empty()) {
    plan.error +=
        ", so its records cannot be told apart: mend it with the "
        "tool you keep the menu with";
    return plan;
  }
  plan.menu = menu;
  std::string field = newName;
  field.resize(MenuEntry::FILE_LEN, ' ');
  for (size_t at = 0; at < menu.size(); at += LINE_LEN) {
    const std::string rom = RecordRom(menu.data() + at);
    if (rom.empty()) continue;
    if (SameIgnoringCase(rom, oldName)) {
      plan.menu.replace(at + MenuEntry::ROM_FILE_OFFSET, MenuEntry::FILE_LEN,
                        field);
      ++plan.renamed;
    } else if (SameIgnoringCase(rom, newName)) {
      ++plan.namingNew;
    }
  }
  return plan;
}

EntriesRename PlanEntriesRename(const std::string& newEntries,
                                const std::string& oldName,
                                const std::string& newName) {
  EntriesRename plan;
  if (newEntries.compare(0, 2, "\xFF\xFE") == 0 ||
      newEntries.compare(0, 2, "\xFE\xFF") == 0) {
    plan.error =
        "it is saved as UTF-16 (Notepad's \"Unicode\"): open it in Notepad, "
        "save it with File, Save As, Encoding ANSI or UTF-8, and rename "
        "again";
    return plan;
  }
  const std::string& in = newEntries;
  std::string& out = plan.text;
  size_t at = 0;
  while (at < in.size()) {
    const size_t lineEnd = std::min(in.find_first_of("\r\n", at), in.size());
    // The ROM column: after the first run of tabs, up to the next tab.
    const size_t firstTab = in.find('\t', at);
    const size_t romStart =
        firstTab < lineEnd ? in.find_first_not_of('\t', firstTab) : lineEnd;
    const size_t romEnd =
        std::min(std::min(in.find('\t', romStart), in.size()), lineEnd);
    if (romStart < lineEnd &&
        SameIgnoringCase(in.substr(romStart, romEnd - romStart), oldName)) {
      const size_t tabsEnd = std::min(
          std::min(in.find_first_not_of('\t', romEnd), in.size()), lineEnd);
      const size_t tabs = tabsEnd - romEnd;
      out.append(in, at, romStart - at);
      out += newName;
      if (tabs > 0) {
        // As many tabs as the user left beyond what a run writes.
        const long kept = static_cast<long>(tabs) -
                          static_cast<long>(RunTabsAfter(romEnd - romStart)) +
                          static_cast<long>(RunTabsAfter(newName.size()));
        out.append(static_cast<size_t>(std::max(1L, kept)), '\t');
      }
      at = tabsEnd;
      ++plan.renamed;
    }
    // The rest of the line and its line break, as they are.
    size_t next = lineEnd;
    if (next < in.size() && in[next] == '\r') ++next;
    if (next < in.size() && in[next] == '\n') ++next;
    out.append(in, at, next - at);
    at = next;
  }
  return plan;
}
