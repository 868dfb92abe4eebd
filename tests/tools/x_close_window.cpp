// Asks a top-level X window to close, as a window manager's close box does
// (a WM_DELETE_WINDOW message), for tests that run without a window manager.
// Usage: x_close_window WINDOW-ID
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "x_atom.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WINDOW-ID\n", argv[0]);
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = Atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // A checked request waits for the server to have taken the message: a client
  // that disconnects right after sending can have its last requests dropped.
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                  reinterpret_cast<const char*>(&event)));
  const int status = error ? 1 : 0;
  if (error) std::fprintf(stderr, "x_close_window: X error %d\n", error->error_code);
  std::free(error);
  xcb_disconnect(c);
  return status;
}
