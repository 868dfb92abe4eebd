// The two windows of the Windows program and their controls: the main window
// Form1 and the help window, built from the shared designs at the window's own
// dpi, with one handler per message. Form1 keeps every control where the
// design puts it (no layout on resize); closing it ends the process. The help
// window is a fixed tool window made on demand and destroyed by its close box.
// Each window has its own font at its own dpi, and is laid out again from its
// design, font included, when it moves to a monitor of another dpi
// (WM_DPICHANGED, which per-monitor awareness brings).
// Also the message loop, the event pump and the timer.
#include <algorithm>

#include "base/identity.h"
#include "platform/win32/resource.h"
#include "platform/win32/win32_desktop.h"
#include "platform/win32/win32_system_library.h"
#include "ui/help_window/help_design.h"
#include "ui/main_window/form1_design.h"

namespace quenfold::win32 {

namespace {

Win32Desktop* g_desktop = nullptr;

// The dpi the window is shown at: its monitor's where the system tells
// (Windows 10 1607 and later), else the system's.
UINT WindowDpi(HWND hwnd) {
  if (const auto get_dpi_for_window = System().user32.GetDpiForWindow) {
    if (const UINT dpi = get_dpi_for_window(hwnd); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int Px(int twips, UINT dpi) { return TwipsToPixels(twips, static_cast<double>(dpi)); }

// Gives the window the outer size whose client area is the design's.
void SizeToClient(HWND hwnd, const WindowDesign& design, UINT dpi) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  RECT rect = {0, 0, Px(design.client_width, dpi), Px(design.client_height, dpi)};
  const auto adjust_for_dpi = System().user32.AdjustWindowRectExForDpi;
  if (adjust_for_dpi == nullptr || !adjust_for_dpi(&rect, style, FALSE, ex_style, dpi)) {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A frame that wraps its caption at this width may still differ: measure.
  RECT client;
  GetClientRect(hwnd, &client);
  const int dx = Px(design.client_width, dpi) - client.right;
  const int dy = Px(design.client_height, dpi) - client.bottom;
  if (dx != 0 || dy != 0) {
    RECT outer;
    GetWindowRect(hwnd, &outer);
    SetWindowPos(hwnd, nullptr, 0, 0, outer.right - outer.left + dx, outer.bottom - outer.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The system's message font at the given dpi: the toolkit's default.
HFONT MessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  const auto for_dpi = System().user32.SystemParametersInfoForDpi;
  if (for_dpi == nullptr || !for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
  }
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

struct ControlClass {
  const wchar_t* window_class;
  DWORD style;
  DWORD ex_style;
};

ControlClass ClassOf(ControlKind kind) {
  constexpr DWORD kChild = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (kind) {
    case ControlKind::kPictureBox:
      return {kPictureClass, kChild | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::kTextBox:
      return {L"EDIT", kChild | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::kMultiLineTextBox:
      return {L"EDIT",
              kChild | WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
              WS_EX_CLIENTEDGE};
    case ControlKind::kLabel:
      return {L"STATIC", kChild | SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::kCommandButton:
      return {L"BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0};
    case ControlKind::kTimer:
      break;
  }
  return {nullptr, 0, 0};
}

// Puts the design's controls where the design puts them at `dpi`, in `font`.
void PlaceControls(State& state, const WindowDesign& design, UINT dpi, HFONT font) {
  for (const ControlDesign& c : design.controls) {
    HWND hwnd = state.controls[static_cast<std::size_t>(c.id)];
    if (hwnd == nullptr) continue;
    SetWindowPos(hwnd, nullptr, Px(c.left, dpi), Px(c.top, dpi), Px(c.width, dpi),
                 Px(c.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

// Makes the design's controls in tab order. The order is also the z-order,
// first on top, so a text box covers the label that it overlaps.
void CreateControls(State& state, HWND parent, const WindowDesign& design, HFONT font) {
  for (const ControlDesign& c : design.controls) {
    if (c.kind == ControlKind::kTimer) state.timer = c.id;
    const ControlClass cls = ClassOf(c.kind);
    if (cls.window_class == nullptr) continue;
    const int index = static_cast<int>(c.id);
    HWND hwnd = CreateWindowExW(
        cls.ex_style, cls.window_class, Wide(c.text).c_str(), cls.style, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)), state.instance,
        nullptr);
    // A text box takes any length typed or pasted, as on Linux; the system's
    // default stops typing and pasting at 30,000 characters or so.
    if (c.kind == ControlKind::kTextBox || c.kind == ControlKind::kMultiLineTextBox) {
      SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
    }
    state.controls[static_cast<std::size_t>(index)] = hwnd;
  }
  PlaceControls(state, design, WindowDpi(parent), font);
}

// The window has moved to a monitor of another dpi: the system's suggested
// rectangle keeps it the same size to the eye; the controls and the font are
// made anew from the design at the new dpi.
void OnDpiChanged(State& state, HWND hwnd, const WindowDesign& design, UINT dpi,
                  const RECT& suggested, HFONT& font) {
  const HFONT old = font;
  font = MessageFont(dpi);
  SetWindowPos(hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceControls(state, design, dpi, font);
  if (old != nullptr) DeleteObject(old);
  InvalidateRect(hwnd, nullptr, TRUE);
}

HWND Control(State& state, ControlId id) { return state.controls[static_cast<std::size_t>(id)]; }

// BN_CLICKED from Form1's buttons: the button is the control window itself.
void OnCommand(WPARAM wparam, LPARAM lparam) {
  if (HIWORD(wparam) != BN_CLICKED) return;
  TheDesktop().Report(Event::kClick, reinterpret_cast<HWND>(lparam));
}

void PaintPicture(State& state, HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  int shown_width = 0;
  int shown_height = 0;
  if (HBITMAP bitmap = GdiHandle(state.picture)) {
    shown_width = std::min<int>(state.picture.bitmap()->width(), client.right);
    shown_height = std::min<int>(state.picture.bitmap()->height(), client.bottom);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 0, 0, shown_width, shown_height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  HBRUSH background = GetSysColorBrush(COLOR_BTNFACE);
  const RECT right = {shown_width, 0, client.right, client.bottom};
  const RECT below = {0, shown_height, shown_width, client.bottom};
  FillRect(dc, &right, background);
  FillRect(dc, &below, background);
  EndPaint(hwnd, &ps);
}

}  // namespace

Win32Desktop& TheDesktop() { return *g_desktop; }
void SetTheDesktop(Win32Desktop* desktop) { g_desktop = desktop; }

LRESULT CALLBACK Form1Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheDesktop().state();
  switch (message) {
    case WM_COMMAND:
      OnCommand(wparam, lparam);
      return 0;
    case WM_TIMER:
      if (wparam == kTimer1Id) TheDesktop().Report(Event::kTimer, state.timer);
      return 0;
    case WM_CLOSE:
      TheDesktop().Report(Event::kClose, hwnd);
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(state, hwnd, kForm1Design, LOWORD(wparam), *reinterpret_cast<RECT*>(lparam),
                   state.font);
      return 0;
    case WM_DESTROY:
      TheDesktop().ProgramEnd(kExitNormal);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK HelpProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheDesktop().state();
  switch (message) {
    case WM_LBUTTONDOWN:
      TheDesktop().Report(Event::kClick, hwnd);
      return 0;
    case WM_DPICHANGED:
      if (state.help == hwnd) {
        OnDpiChanged(state, hwnd, kHelpDesign, LOWORD(wparam), *reinterpret_cast<RECT*>(lparam),
                     state.help_font);
      }
      return 0;
    case WM_NCDESTROY:
      // Its text box is gone by now, and with it the last user of the font.
      if (state.help == nullptr && state.help_font != nullptr) {
        DeleteObject(state.help_font);
        state.help_font = nullptr;
      }
      break;
    case WM_DESTROY:
      if (state.help == hwnd) {
        state.help = nullptr;
        for (HWND& control : state.controls) {
          if (control == hwnd || (control != nullptr && GetParent(control) == hwnd)) {
            control = nullptr;
          }
        }
      }
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK HelpEditProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& state = TheDesktop().state();
  if (message == WM_LBUTTONDOWN) {
    // The click hides the window; the caret stays where it was.
    TheDesktop().Report(Event::kClick, hwnd);
    return 0;
  }
  return CallWindowProcW(state.edit_proc, hwnd, message, wparam, lparam);
}

LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintPicture(TheDesktop().state(), hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Desktop::RegisterClasses() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = state_.instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = state_.icon_big;
  wc.hIconSm = state_.icon_small;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));

  wc.lpfnWndProc = Form1Proc;
  wc.lpszClassName = kForm1Class;
  RegisterClassExW(&wc);

  wc.lpfnWndProc = HelpProc;
  wc.lpszClassName = kHelpClass;
  RegisterClassExW(&wc);

  wc.hIcon = nullptr;
  wc.hIconSm = nullptr;
  wc.lpfnWndProc = PictureProc;
  wc.lpszClassName = kPictureClass;
  RegisterClassExW(&wc);

  wc.hbrBackground = nullptr;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kClipboardClass;
  RegisterClassExW(&wc);
}

void Win32Desktop::CreateMainWindow() {
  state_.icon_big =
      static_cast<HICON>(LoadImageW(state_.instance, MAKEINTRESOURCEW(QUENFOLD_ICON_ID), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  state_.icon_small = static_cast<HICON>(
      LoadImageW(state_.instance, MAKEINTRESOURCEW(QUENFOLD_ICON_ID), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  RegisterClasses();

  state_.clipboard_owner = CreateWindowExW(0, kClipboardClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                           nullptr, state_.instance, nullptr);

  const WindowDesign& design = kForm1Design;
  state_.form1 =
      CreateWindowExW(WS_EX_APPWINDOW, kForm1Class, Wide(design.caption).c_str(),
                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, state_.instance, nullptr);
  state_.controls[static_cast<std::size_t>(design.id)] = state_.form1;
  const UINT dpi = WindowDpi(state_.form1);
  state_.font = MessageFont(dpi);
  SizeToClient(state_.form1, design, dpi);
  CreateControls(state_, state_.form1, design, state_.font);
  if (HBITMAP picture = LoadDesignPicture(state_.instance)) state_.picture = OwnedPicture(picture);

  ShowWindow(state_.form1, SW_SHOWNORMAL);
  UpdateWindow(state_.form1);
  SetFocus(Control(state_, ControlId::kPicture1));
}

void Win32Desktop::LoadHelp() {
  const WindowDesign& design = kHelpDesign;
  state_.help = CreateWindowExW(WS_EX_TOOLWINDOW, kHelpClass, Wide(design.caption).c_str(),
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, state_.instance, nullptr);
  state_.controls[static_cast<std::size_t>(design.id)] = state_.help;
  const UINT dpi = WindowDpi(state_.help);
  if (state_.help_font != nullptr) DeleteObject(state_.help_font);
  state_.help_font = MessageFont(dpi);
  SizeToClient(state_.help, design, dpi);
  CreateControls(state_, state_.help, design, state_.help_font);
  HWND edit = Control(state_, ControlId::kHelpText1);
  state_.edit_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HelpEditProc)));
}

void Win32Desktop::ShowHelp() {
  ShowWindow(state_.help, SW_SHOW);
  SetFocus(Control(state_, ControlId::kHelpText1));
}

void Win32Desktop::HideHelp() {
  if (state_.help != nullptr) ShowWindow(state_.help, SW_HIDE);
}

std::string Win32Desktop::Text(ControlId control) {
  HWND hwnd = Control(state_, control);
  if (hwnd == nullptr) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

void Win32Desktop::SetText(ControlId control, std::string_view text) {
  if (HWND hwnd = Control(state_, control)) SetWindowTextW(hwnd, Wide(text).c_str());
}

void Win32Desktop::SetTimerInterval(std::int32_t milliseconds) {
  if (milliseconds > 0) {
    SetTimer(state_.form1, kTimer1Id, static_cast<UINT>(milliseconds), nullptr);
  } else {
    KillTimer(state_.form1, kTimer1Id);
  }
}

void Win32Desktop::SetPicture(const Picture& picture) {
  state_.picture = picture;
  HWND hwnd = Control(state_, ControlId::kPicture1);
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

void Win32Desktop::WindowPrint(std::string_view text) {
  const std::wstring wide = Wide(text);
  HDC dc = GetDC(state_.form1);
  HGDIOBJ old = SelectObject(dc, state_.font);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  TextOutW(dc, 0, state_.print_y, wide.c_str(), static_cast<int>(wide.size()));
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, &metrics);
  state_.print_y += metrics.tmHeight + metrics.tmExternalLeading;
  SelectObject(dc, old);
  ReleaseDC(state_.form1, dc);
}

void Win32Desktop::Report(Event event, ControlId source) {
  if (state_.app != nullptr) state_.app->Handle(event, source);
}

void Win32Desktop::Report(Event event, HWND hwnd) {
  if (hwnd == nullptr) return;
  for (std::size_t i = 0; i < state_.controls.size(); ++i) {
    if (state_.controls[i] == hwnd) return Report(event, static_cast<ControlId>(i));
  }
}

void Win32Desktop::DispatchPending(const MSG& msg) {
  if (state_.form1 != nullptr && IsDialogMessageW(state_.form1, const_cast<MSG*>(&msg))) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void Win32Desktop::PumpEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) ProgramEnd(kExitNormal);
    DispatchPending(msg);
  }
}

void Win32Desktop::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchPending(msg);
  ProgramEnd(kExitNormal);
}

}  // namespace quenfold::win32
