#include "framework/menu.h"

#include <set>
#include <utility>

namespace framework {

MenuItem MenuItem::text_item(std::string id, std::string text, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::Text;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::check_item(std::string id, std::string text, bool checked) {
  MenuItem item;
  item.kind = Kind::Check;
  item.id = std::move(id);
  item.text = std::move(text);
  item.checked = checked;
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items, Role role) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.text = std::move(text);
  item.items = std::move(items);
  item.role = role;
  return item;
}

MenuItem MenuItem::standard(Kind kind, std::string text) {
  MenuItem item;
  item.kind = kind;
  item.text = std::move(text);
  return item;
}

namespace {

void collect_ids(const std::vector<MenuItem>& items, std::vector<std::string>& out) {
  for (const MenuItem& item : items) {
    if (!item.id.empty()) out.push_back(item.id);
    collect_ids(item.items, out);
  }
}

bool accelerator_parses(std::string_view text) {
  if (text.empty()) return true;
  static const std::set<std::string_view> modifiers = {
      "CmdOrCtrl", "CommandOrControl", "Ctrl",  "Control", "Cmd", "Command",
      "Alt",       "Option",           "Shift", "Super",   "Meta"};
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    // "+" itself may be the key: "Ctrl++" ends with a "+" key.
    if (plus == start && plus + 1 == text.size()) return true;
    if (plus == std::string_view::npos) return start < text.size();
    std::string_view token = text.substr(start, plus - start);
    if (!modifiers.contains(token)) return false;
    start = plus + 1;
    if (start >= text.size()) return false;
  }
}

Result<void> check_items(const std::vector<MenuItem>& items, std::set<std::string>& seen) {
  for (const MenuItem& item : items) {
    using Kind = MenuItem::Kind;
    if (item.kind == Kind::Text || item.kind == Kind::Check) {
      if (item.id.empty()) return std::unexpected("menu item `" + item.text + "` has no id");
      if (!seen.insert(item.id).second) {
        return std::unexpected("menu item id `" + item.id + "` is used twice");
      }
    }
    if (!accelerator_parses(item.accelerator)) {
      return std::unexpected("invalid accelerator `" + item.accelerator + "` on menu item `" +
                             item.id + "`");
    }
    if (item.kind == Kind::Submenu) {
      if (auto nested = check_items(item.items, seen); !nested) return nested;
    } else if (!item.items.empty()) {
      return std::unexpected("menu item `" + item.id + "` is not a submenu but has items");
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> menu_item_ids(const Menu& menu) {
  std::vector<std::string> out;
  collect_ids(menu.items, out);
  return out;
}

Result<Menu> check_menu(std::vector<MenuItem> items) {
  std::set<std::string> seen;
  if (auto checked = check_items(items, seen); !checked) return std::unexpected(checked.error());
  return Menu{std::move(items)};
}

}  // namespace framework
