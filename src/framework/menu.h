// Native menus (the application's menu bar and the tray icon's menu) as plain values. A menu
// is built whole and installed whole; installing it again replaces the previous one. Item
// events reach the handlers by item id.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace framework {

// What the About item shows.
struct AboutInfo {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string notice;
  friend bool operator==(const AboutInfo&, const AboutInfo&) = default;
};

struct MenuItem {
  enum class Kind {
    Text,
    Check,
    Separator,
    Submenu,
    // The toolkit's standard items; they act by themselves and carry only a text.
    About,
    Hide,
    HideOthers,
    Quit,
  };
  // Where a submenu is registered besides the menu bar.
  enum class Role { Plain, Windows, Help };

  Kind kind = Kind::Text;
  std::string id;
  std::string text;
  // "CmdOrCtrl+," style; empty for none.
  std::string accelerator;
  bool enabled = true;
  bool checked = false;
  // A named icon of the toolkit ("MenuMixedState"); empty for none.
  std::string native_icon;
  AboutInfo about;
  Role role = Role::Plain;
  std::vector<MenuItem> items;  // of a submenu

  static MenuItem text_item(std::string id, std::string text, std::string accelerator = {});
  static MenuItem check_item(std::string id, std::string text, bool checked);
  static MenuItem separator();
  static MenuItem submenu(std::string text, std::vector<MenuItem> items, Role role = Role::Plain);
  static MenuItem standard(Kind kind, std::string text);

  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A menu checked by AppHandle::new_menu: the items in order.
struct Menu {
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

// The item ids in `menu`, depth first.
std::vector<std::string> menu_item_ids(const Menu& menu);

// Checks a menu the way every back end does: ids of text and check items are not empty and
// are unique within the menu; accelerators parse. Errors name the item.
Result<Menu> check_menu(std::vector<MenuItem> items);

// Called on the main thread with the id of the chosen item.
using MenuEventHandler = std::function<void(std::string_view item_id)>;

enum class TrayClick { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
// Called on the main thread for pointer activity on the tray icon.
using TrayIconHandler = std::function<void(TrayClick kind, MouseButton button)>;

struct TrayAttributes {
  std::string id;
  std::string tooltip;
  // Use the application's default window icon.
  bool default_icon = true;
  Menu menu;
  MenuEventHandler on_menu;
  TrayIconHandler on_icon;
};

}  // namespace framework
