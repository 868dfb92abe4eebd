// The windows as designed: every control's kind, text, place and tab index, in
// twips (1440 to the inch, 15 to the pixel at 96 dpi). The desktop layers build
// their native windows from these tables and report each event with the id of
// the row it came from; nothing lays itself out again afterwards.
#pragma once

#include <span>
#include <string_view>

namespace quenfold {

enum class ControlKind { kPictureBox, kTextBox, kMultiLineTextBox, kLabel, kCommandButton, kTimer };

// The controls of both windows, and the two windows themselves (whose own
// surface takes clicks and whose close box ends or unloads them).
enum class ControlId {
  kPicture1,
  kText1,
  kLabel1,
  kCommand1,
  kCommand2,
  kCommand3,
  kCommand4,
  kCommand5,
  kText2,
  kLabel2,
  kLabel3,
  kTimer1,
  kHelpText1,  // the help window's text box, also called Text1 there
  kForm1,
  kHelp,
};
inline constexpr int kControlIdCount = static_cast<int>(ControlId::kHelp) + 1;

struct ControlDesign {
  ControlId id;
  std::string_view name;
  ControlKind kind;
  std::string_view text;         // UTF-8; empty for the picture box and the timer
  int left, top, width, height;  // twips
  int tab_index;                 // -1: none
};

struct WindowDesign {
  ControlId id;
  std::string_view name;
  std::string_view caption;
  int client_width, client_height;          // twips
  bool tool_window;                         // fixed tool frame, no taskbar button
  std::span<const ControlDesign> controls;  // in tab order
};

// Twips to device pixels at the given dots per inch, to the nearest pixel.
int TwipsToPixels(int twips, double dpi);

const ControlDesign& FindControl(const WindowDesign& window, ControlId id);

}  // namespace quenfold
