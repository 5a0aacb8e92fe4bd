// Feeds arbitrary bytes to the rename's checks and plans: the input is the
// old and the new name (parted by a tab), the menu and the new-entries
// file, parted by NUL NUL. Checks from outside what the rename rests on: a
// new name taken is one the database's own loader takes as a ROM name; a
// menu patched differs from the menu only in the ROM fields of the game
// records that named the old name, which then name the new one; a patch is
// whole in one go (planned again, it renames nothing more, and counts the
// records it renamed as naming the new name: what a rename found done up
// to a step rests on); and the new-entries file keeps its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "rename/rename_plan.h"
#include "romdb/romdb.h"
#include "run/menu_entry.h"

namespace {

// The part of `input` from `*at` to the next NUL NUL (or its end), and
// `*at` moved past it.
std::string Part(const std::string& input, size_t* at) {
  const size_t end =
      std::min(input.find(std::string(2, '\0'), *at), input.size());
  const std::string part =
      input.substr(std::min(*at, input.size()), end - std::min(*at, end));
  *at = end + 2;
  return part;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void CheckNewName(const std::string& newName) {
  const std::string line = "-\t" + newName + "\t-\t-\t1\n";
  std::string messages;
  const RomDbHolder db(RomDbLoadBytes(line.data(), line.size(), &messages));
  if (db == nullptr || !messages.empty() || db->count != 1 ||
      newName != db->head->romFile || newName.empty() ||
      newName.size() > MenuEntry::FILE_LEN) {
    std::abort();
  }
}

void CheckMenu(const std::string& menu, const std::string& oldName,
               const std::string& newName) {
  const MenuRename plan = PlanMenuRename(menu, oldName, newName);
  if (!plan.error.empty()) {
    if (menu.size() % LINE_LEN == 0 &&
        menu.find_first_of("\r\n") == std::string::npos) {
      std::abort();
    }
    return;
  }
  if (plan.menu.size() != menu.size()) std::abort();
  std::string field = newName;
  field.resize(MenuEntry::FILE_LEN, ' ');
  int changed = 0;
  for (size_t at = 0; at < menu.size(); at += LINE_LEN) {
    const std::string before = menu.substr(at, LINE_LEN);
    const std::string after = plan.menu.substr(at, LINE_LEN);
    if (before == after) continue;
    ++changed;
    const std::string romBefore =
        before.substr(MenuEntry::ROM_FILE_OFFSET, MenuEntry::FILE_LEN);
    std::string trimmed =
        romBefore.substr(0, romBefore.find_last_not_of(' ') + 1);
    if (Upper(trimmed) != Upper(oldName) ||
        after.substr(MenuEntry::ROM_FILE_OFFSET, MenuEntry::FILE_LEN) !=
            field ||
        after.substr(0, MenuEntry::ROM_FILE_OFFSET) !=
            before.substr(0, MenuEntry::ROM_FILE_OFFSET) ||
        after.substr(MenuEntry::BANKSWITCH_FILE_OFFSET) !=
            before.substr(MenuEntry::BANKSWITCH_FILE_OFFSET)) {
      std::abort();
    }
  }
  if (changed != plan.renamed) std::abort();
  const MenuRename again = PlanMenuRename(plan.menu, oldName, newName);
  if (!again.error.empty() || again.renamed != 0 || again.menu != plan.menu ||
      again.namingNew != plan.namingNew + plan.renamed) {
    std::abort();
  }
}

void CheckEntries(const std::string& newEntries, const std::string& oldName,
                  const std::string& newName) {
  const EntriesRename plan = PlanEntriesRename(newEntries, oldName, newName);
  if (!plan.error.empty()) return;
  const auto breaks = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') +
           std::count(text.begin(), text.end(), '\r');
  };
  if (breaks(plan.text) != breaks(newEntries)) std::abort();
  if (plan.renamed == 0 && plan.text != newEntries) std::abort();
  const EntriesRename again = PlanEntriesRename(plan.text, oldName, newName);
  if (again.renamed != 0 || again.text != plan.text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string names = Part(input, &at);
  const std::string menu = Part(input, &at);
  const std::string newEntries = Part(input, &at);
  const size_t tab = names.find('\t');
  if (tab == std::string::npos) return 0;
  const std::string oldName = names.substr(0, tab);
  std::string newName;
  if (!CheckRenameNames(oldName, names.substr(tab + 1), &newName).empty()) {
    return 0;
  }
  CheckNewName(newName);
  CheckMenu(menu, oldName, newName);
  CheckEntries(newEntries, oldName, newName);
  return 0;
}
