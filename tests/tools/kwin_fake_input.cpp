// Keys and clicks on a KDE Plasma session the way a person at its keyboard and
// mouse would, through KWin's fake-input protocol (offered to any client when
// KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1): they reach whichever
// window has the focus or lies under the pointer, Wayland or X11, KWin's own
// dialogs included. Reads one command a line from standard input:
//
//   key CODE[+CODE…]   Linux key codes (15 Tab, 57 Space, 29 Ctrl, 30 A…),
//                      pressed in that order and released in reverse
//   type TEXT          digits, '.' and lower-case letters, one key each
//   click X Y          the left button at (X, Y) of the desktop
//
// and answers "ok" once KWin has taken the events in ("error …" otherwise).
// Prints "ready" once connected.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"

namespace {

org_kde_kwin_fake_input* fake = nullptr;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    fake = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {Global, GlobalRemove};

int KeyOf(char c) {
  static const char* const kRow = "1234567890";
  if (const char* at = std::strchr(kRow, c); c != '\0' && at != nullptr) {
    return KEY_1 + static_cast<int>(at - kRow);
  }
  static const int kLetters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                 KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                 KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c == '.') return KEY_DOT;
  if (c == ' ') return KEY_SPACE;
  return -1;
}

void Key(int code, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(fake, static_cast<uint32_t>(code), pressed ? 1 : 0);
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::puts("error no Wayland display");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (fake == nullptr) {
    std::puts("error the compositor offers no fake input");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake, "Quenfold tests", "drive the program under test");
  wl_display_roundtrip(display);
  std::puts("ready");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string error;
    if (verb == "key") {
      std::string keys;
      words >> keys;
      std::vector<int> codes;
      std::istringstream parts(keys);
      for (std::string part; std::getline(parts, part, '+');) codes.push_back(std::stoi(part));
      for (const int code : codes) Key(code, true);
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) Key(*it, false);
    } else if (verb == "type") {
      std::string text;
      std::getline(words >> std::ws, text);
      for (const char c : text) {
        const int code = KeyOf(c);
        if (code < 0) {
          error = "no key for '" + std::string(1, c) + "'";
          break;
        }
        Key(code, true);
        Key(code, false);
      }
    } else if (verb == "click") {
      int x = 0, y = 0;
      words >> x >> y;
      org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int(x),
                                                      wl_fixed_from_int(y));
      org_kde_kwin_fake_input_button(fake, BTN_LEFT, 1);
      org_kde_kwin_fake_input_button(fake, BTN_LEFT, 0);
    } else {
      error = "unknown command " + verb;
    }
    if (wl_display_roundtrip(display) < 0) error = "the compositor is gone";
    std::printf("%s\n", error.empty() ? "ok" : ("error " + error).c_str());
    std::fflush(stdout);
  }
  wl_display_disconnect(display);
  return 0;
}
