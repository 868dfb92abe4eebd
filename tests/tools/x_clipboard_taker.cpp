// Another X client that takes the clipboard back each time someone else puts
// something on it, the way a clipboard manager or a text-only program does,
// and offers only text (UTF8_STRING) for it. A shot must never depend on what
// the clipboard holds once it was put there. Prints "ready" once it watches
// the clipboard, "took" after each take-over; serves until it is killed.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x_atom.h"

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = Atom(c, "CLIPBOARD");
  const xcb_atom_t targets = Atom(c, "TARGETS");
  const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  const char text[] = "taken by another program";

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) return 1;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  xcb_xfixes_select_selection_input(c, screen->root, clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(c);
  std::printf("ready\n");
  std::fflush(stdout);

  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    const unsigned type = event->response_type & 0x7F;
    if (type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      if (e->owner != window && e->owner != XCB_NONE) {
        xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::printf("took\n");
        std::fflush(stdout);
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      auto* r = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = r->time;
      notify.requestor = r->requestor;
      notify.selection = r->selection;
      notify.target = r->target;
      notify.property = r->property == XCB_NONE ? r->target : r->property;
      if (r->target == targets) {
        const xcb_atom_t list[] = {targets, utf8};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, notify.property, XCB_ATOM_ATOM,
                            32, 2, list);
      } else if (r->target == utf8) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, notify.property, utf8, 8,
                            static_cast<std::uint32_t>(std::strlen(text)), text);
      } else {
        notify.property = XCB_NONE;  // only text is offered
      }
      xcb_send_event(c, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    }
    std::free(event);
  }
  return 1;  // the X server went away
}
