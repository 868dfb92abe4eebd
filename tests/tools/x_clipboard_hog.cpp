// Another X client that keeps the clipboard from being read at once, for the
// busy-clipboard tests. On X11 a client can only hold the clipboard by owning
// it, so the hog takes over ownership each time another client (the program's
// Print Screen) puts something on the clipboard, the way a clipboard manager
// takes over a selection, and then:
//   - leaves unanswered every request that arrives within HOLD-MS of taking
//     over (the reader waits in vain: the clipboard is busy);
//   - answers every later request DELAY-MS after it arrives (a slow owner);
//   - answers with a picture of its own, WIDTH x HEIGHT, as image/bmp, so a
//     test can tell a shot that went through the hog from one that did not.
// It goes on taking over until TIMES take-overs were asked for something (a
// take-over can lose the race against a reader that was quicker), then keeps
// serving until it is killed. It prints "ready" once it watches the clipboard,
// "took" after each take-over, and "ignored" or "answered" for each request.
// Usage: x_clipboard_hog HOLD-MS DELAY-MS TIMES [WIDTH HEIGHT]
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "x_atom.h"

namespace {

using Clock = std::chrono::steady_clock;

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 24-bit bottom-up BMP in a colour no screen of the tests shows.
std::vector<std::uint8_t> Bmp(int width, int height) {
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(height);
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 54 + pixels);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, pixels);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = 0; y < height; ++y) {
    std::uint32_t written = 0;
    for (int x = 0; x < width; ++x, written += 3) {
      out.push_back(0x20);  // blue
      out.push_back(0xA0);  // green
      out.push_back(0xF0);  // red
    }
    for (; written < row; ++written) out.push_back(0);
  }
  return out;
}

struct Request {
  xcb_selection_request_event_t event;
  Clock::time_point due;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s HOLD-MS DELAY-MS TIMES [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  const auto hold = std::chrono::milliseconds(std::atoi(argv[1]));
  const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
  int times_left = std::atoi(argv[3]);
  bool asked = true;  // whether the current take-over has had a request
  const int width = argc == 6 ? std::atoi(argv[4]) : 64;
  const int height = argc == 6 ? std::atoi(argv[5]) : 48;
  const std::vector<std::uint8_t> bmp = Bmp(width, height);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clipboard = Atom(c, "CLIPBOARD");
  const xcb_atom_t targets = Atom(c, "TARGETS");
  const xcb_atom_t bmp_type = Atom(c, "image/bmp");

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) return 1;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  xcb_xfixes_select_selection_input(c, screen->root, clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
  xcb_flush(c);
  std::printf("ready\n");
  std::fflush(stdout);

  Clock::time_point took{};
  std::deque<Request> pending;
  for (;;) {
    // Answer what has become due.
    const Clock::time_point now = Clock::now();
    while (!pending.empty() && pending.front().due <= now) {
      const xcb_selection_request_event_t& r = pending.front().event;
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = r.time;
      notify.requestor = r.requestor;
      notify.selection = r.selection;
      notify.target = r.target;
      notify.property = r.property == XCB_NONE ? r.target : r.property;
      if (r.target == targets) {
        const xcb_atom_t list[] = {targets, bmp_type};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, notify.property, XCB_ATOM_ATOM,
                            32, 2, list);
      } else if (r.target == bmp_type) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, notify.property, bmp_type, 8,
                            static_cast<std::uint32_t>(bmp.size()), bmp.data());
      } else {
        notify.property = XCB_NONE;  // a target the hog does not offer
      }
      xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&notify));
      pending.pop_front();
      std::printf("answered\n");
      std::fflush(stdout);
    }
    xcb_flush(c);

    int timeout = -1;
    if (!pending.empty()) {
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - now).count() +
          1);
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, timeout);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
        auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (e->owner != window && e->owner != XCB_NONE && times_left > 0) {
          xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
          xcb_flush(c);
          took = Clock::now();
          asked = false;
          std::printf("took\n");
          std::fflush(stdout);
        }
      } else if (type == XCB_SELECTION_REQUEST) {
        auto* e = reinterpret_cast<xcb_selection_request_event_t*>(event);
        const Clock::time_point arrived = Clock::now();
        if (!asked) {
          asked = true;
          --times_left;
        }
        // A request while the clipboard is held is never answered.
        if (arrived - took >= hold) {
          pending.push_back({*e, arrived + delay});
        } else {
          std::printf("ignored\n");
          std::fflush(stdout);
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
  }
}
