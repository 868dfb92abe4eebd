// A long run of Quenfold.exe at its shortest interval, watched from another
// process of the same bitness: types 0.0006 (1 ms) into Text1, clicks Start,
// and samples the program's GDI and USER objects, kernel handles and private
// memory at each tenth of the given number of shots, with a Stop before and a
// Start after each sample. Then every file is looked at, and Exit is clicked
// while capturing. Prints one "ok - ..." or "not ok - ..." line per check and
// "# ..." lines with the samples and how fast Stop and Exit answered (for the
// reader: speed is not judged here). The exit code is the number of failures.
//
//   windows_soak_probe <Quenfold.exe> <work folder> <shots>
// The other two need windows.h before them.
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <winternl.h>
// clang-format on

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../tools/jpeg_header.h"
#include "drive_win.h"
#include "program_win.h"
#include "ui/main_window/form1_design.h"

namespace {

using quenfold::ControlId;
namespace fs = std::filesystem;
using namespace quenfold::testing;

void Note(const std::string& text) {
  std::printf("# %s\n", text.c_str());
  std::fflush(stdout);
}

void Click(HWND form, HWND button) {
  PostMessageW(form, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

struct Folder {
  std::vector<fs::path> shots;   // whole names ending in .jpg
  std::vector<fs::path> others;  // anything else: partial or hidden files
};

Folder List(const fs::path& folder) {
  Folder out;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return out;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::wstring name = entry.path().filename().native();
    const bool hidden = (GetFileAttributesW(entry.path().c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
    if (entry.path().extension() == L".jpg" && name[0] != L'.' && !hidden) {
      out.shots.push_back(entry.path());
    } else {
      out.others.push_back(entry.path());
    }
  }
  return out;
}

std::size_t CountShots(const fs::path& folder) {
  std::size_t count = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder / L"*.jpg").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    ++count;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return count;
}

// GDI objects as the process's GDI handle table shows them: where
// GetGuiResources answers 0 (Wine), the table the PEB points at still holds one
// entry a live object, with a non-zero type byte.
DWORD GdiTableObjects(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) !=
      0) {
    return 0;
  }
  constexpr SIZE_T kTableOffset = sizeof(void*) == 8 ? 0xF8 : 0x94;  // PEB.GdiSharedHandleTable
  void* table = nullptr;
  SIZE_T read = 0;
  if (!ReadProcessMemory(process,
                         reinterpret_cast<const char*>(basic.PebBaseAddress) + kTableOffset, &table,
                         sizeof table, &read) ||
      table == nullptr) {
    return 0;
  }
  // 0x10000 entries of 24 bytes: object, owner, unique, type, flags, user pointer.
  constexpr SIZE_T kEntries = 0x10000;
  constexpr SIZE_T kEntrySize = 24;
  constexpr SIZE_T kTypeOffset = 14;
  static std::vector<unsigned char> entries(kEntries * kEntrySize);
  if (!ReadProcessMemory(process, table, entries.data(), entries.size(), &read)) return 0;
  DWORD live = 0;
  for (SIZE_T i = 0; i + kEntrySize <= read; i += kEntrySize) {
    if (entries[i + kTypeOffset] != 0) ++live;
  }
  return live;
}

struct Sample {
  std::size_t shots = 0;
  DWORD gdi = 0;
  DWORD gdi_table = 0;
  DWORD user = 0;
  DWORD handles = 0;
  std::uint64_t private_kib = 0;
  std::uint64_t working_kib = 0;
};

Sample Take(HANDLE process, const fs::path& captures) {
  Sample s;
  s.shots = CountShots(captures);
  s.gdi = GetGuiResources(process, GR_GDIOBJECTS);
  s.user = GetGuiResources(process, GR_USEROBJECTS);
  s.gdi_table = GdiTableObjects(process);
  GetProcessHandleCount(process, &s.handles);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                              sizeof memory)) {
    s.private_kib = memory.PrivateUsage / 1024;
    s.working_kib = memory.WorkingSetSize / 1024;
  }
  return s;
}

void Print(const Sample& s) {
  std::printf("# %6zu shots  gdi %4lu  gdi table %4lu  user %4lu  handles %4lu  private %7" PRIu64
              " KiB  working set %7" PRIu64 " KiB\n",
              s.shots, static_cast<unsigned long>(s.gdi), static_cast<unsigned long>(s.gdi_table),
              static_cast<unsigned long>(s.user), static_cast<unsigned long>(s.handles),
              s.private_kib, s.working_kib);
  std::fflush(stdout);
}

// Growth allowed from the 25 % mark to the end. A leak of one object or one
// handle a shot would pass these within a few shots. Wine 8 answers no private
// bytes for another process, only its resident set; taken at rest it holds to
// the kilobyte, unless a shot's screen bitmap is still alive then, so memory
// may grow by one screen frame and a mebibyte: a kilobyte a shot (what each
// read back of the program's own clipboard bitmap used to cost under Wine)
// passes that in the long run, a leaked frame a shot within two shots.
constexpr DWORD kObjectSlack = 4;
constexpr DWORD kHandleSlack = 8;
std::uint64_t MemorySlackKib() {
  const auto frame_kib = static_cast<std::uint64_t>(GetSystemMetrics(SM_CXVIRTUALSCREEN)) *
                         static_cast<std::uint64_t>(GetSystemMetrics(SM_CYVIRTUALSCREEN)) * 4 /
                         1024;
  return frame_kib + 1024;
}

int Run(const fs::path& exe, const fs::path& folder, std::size_t target) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  const fs::path captures = folder / L"images_cam";
  Program program;
  if (!Launch(exe, folder, program)) {
    Stop(program);
    return g_failures;
  }
  HANDLE process = program.process.hProcess;
  HWND form = program.form;
  // The sampling goes through a handle such as any other process could open.
  HANDLE watched =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, program.process.dwProcessId);
  Check(watched != nullptr, "OpenProcess(PROCESS_QUERY_INFORMATION) on the program",
        std::to_string(GetLastError()));
  const auto finish = [&] {
    if (watched != nullptr) CloseHandle(watched);
    Stop(program);
    return g_failures;
  };
  if (watched == nullptr) return finish();

  HWND text1 = program.Control(ControlId::kText1);
  HWND start = program.Control(ControlId::kCommand1);
  HWND stop = program.Control(ControlId::kCommand2);
  HWND exit = program.Control(ControlId::kCommand4);
  Check(text1 && start && stop && exit, "Text1, Start, Stop and Exit are found");
  if (!(text1 && start && stop && exit)) return finish();
  const Sample idle = Take(watched, captures);
  Note("before Start:");
  Print(idle);

  // The run, sampled after the warm-up and then every tenth of it. Each sample
  // is taken while the program rests between a Stop and the next Start: under
  // Wine, reading another process's memory stops it for a moment (ptrace), and
  // a program stopped halfway through a large request to the Wine server (the
  // screen bitmap going onto the clipboard) loses its connection and dies with
  // "wine client error: partial write". The resident set is safe to read
  // between the samples too.
  const std::size_t warm_up = std::min<std::size_t>(200, target / 5);
  const std::size_t quarter = target / 4;
  const std::size_t step = std::max<std::size_t>(target / 10, 1);
  // Generous: a loaded machine under Wine may take a quarter second a shot.
  const ULONGLONG allowed = 60000 + target * 250;
  const ULONGLONG began = GetTickCount64();
  std::vector<Sample> samples;
  Sample at_quarter;
  bool quarter_taken = false;
  bool stops_answered = true;
  double stop_answer = 0;
  std::size_t after_stop = 0;
  std::size_t shots = 0;
  for (std::size_t mark = warm_up;; mark = std::max(mark + step, shots + 1)) {
    SetTextOf(text1, L"0.0006");
    Click(form, start);
    const bool marked = WaitFor(
        [&] {
          if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return true;
          shots = CountShots(captures);
          return shots >= std::min(mark, target);
        },
        static_cast<DWORD>(allowed - std::min(allowed, GetTickCount64() - began)), 100);
    if (!marked || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
    // Stop; the shot under way when it came may still land, then nothing.
    std::size_t seen = CountShots(captures);
    const ULONGLONG stop_clicked = GetTickCount64();
    ULONGLONG last_change = stop_clicked;
    Click(form, stop);
    stops_answered = stops_answered && WaitFor([&] { return TextOf(text1) == L"0"; }, 30000);
    WaitFor(
        [&] {
          const std::size_t now = CountShots(captures);
          if (now != seen) {
            seen = now;
            last_change = GetTickCount64();
          }
          return GetTickCount64() - last_change >= 1500;
        },
        30000);
    stop_answer = std::max(stop_answer, static_cast<double>(last_change - stop_clicked) / 1000.0);
    samples.push_back(Take(watched, captures));
    Print(samples.back());
    shots = samples.back().shots;
    if (!quarter_taken && shots >= quarter) {
      at_quarter = samples.back();
      quarter_taken = true;
    }
    if (shots >= target) {
      Sleep(1500);
      after_stop = CountShots(captures);
      break;
    }
  }
  const double seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
  Check(WaitForSingleObject(process, 0) != WAIT_OBJECT_0, "the program runs through the soak");
  const bool reached = !samples.empty() && samples.back().shots >= target;
  Check(reached, "the program takes " + std::to_string(target) + " shots at 1 ms",
        std::to_string(CountShots(captures)) + " in " + std::to_string(seconds) + " s");
  if (!reached) return finish();
  const Sample last = samples.back();
  std::printf("# %zu shots in %.1f s with %zu pauses (%.1f ms a shot)\n", last.shots, seconds,
              samples.size(), 1000.0 * seconds / static_cast<double>(last.shots));

  // Flat after the warm-up: the quarter mark against the end.
  const bool gui_counted = last.gdi != 0 || last.user != 0;
  if (gui_counted) {
    Check(last.gdi <= at_quarter.gdi + kObjectSlack, "GDI objects stay flat",
          std::to_string(at_quarter.gdi) + " -> " + std::to_string(last.gdi));
    Check(last.user <= at_quarter.user + kObjectSlack, "USER objects stay flat",
          std::to_string(at_quarter.user) + " -> " + std::to_string(last.user));
  } else {
    Note(
        "GetGuiResources answers 0 for GDI and USER objects under this Wine; "
        "the GDI handle table and the memory stand in for them");
    Check(last.gdi_table != 0, "the GDI handle table can be read");
    Check(last.gdi_table <= at_quarter.gdi_table + kObjectSlack,
          "GDI objects in the handle table stay flat",
          std::to_string(at_quarter.gdi_table) + " -> " + std::to_string(last.gdi_table));
  }
  if (last.handles != 0) {
    Check(last.handles <= at_quarter.handles + kHandleSlack, "kernel handles stay flat",
          std::to_string(at_quarter.handles) + " -> " + std::to_string(last.handles));
  } else {
    Note("GetProcessHandleCount answers 0 for another process under this Wine");
  }
  // Private bytes where the system counts them, else the resident set.
  const bool private_counted = last.private_kib != 0;
  const std::uint64_t before = private_counted ? at_quarter.private_kib : at_quarter.working_kib;
  const std::uint64_t after = private_counted ? last.private_kib : last.working_kib;
  if (!private_counted) Note("no private bytes under this Wine; the working set stands in");
  Check(after != 0, "K32GetProcessMemoryInfo answers");
  Check(after <= before + MemorySlackKib(),
        std::string(private_counted ? "private memory" : "working set") + " stays flat",
        std::to_string(before) + " -> " + std::to_string(after) + " KiB");

  Check(stops_answered, "every Stop sets the interval field to 0");
  Check(after_stop == last.shots, "no shot comes after Stop",
        std::to_string(last.shots) + " -> " + std::to_string(after_stop));

  // Every file whole and of the screen's size; nothing partial or hidden.
  const Folder listed = List(captures);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  std::size_t broken = 0;
  std::string first_broken;
  for (const fs::path& shot : listed.shots) {
    const quenfold::testing::JpegHeader jpeg = quenfold::testing::ReadJpegHeader(shot);
    const int w = jpeg.whole ? jpeg.width : 0;
    const int h = jpeg.whole ? jpeg.height : 0;
    if (w != width || h != height) {
      if (broken++ == 0) {
        first_broken =
            Utf8(shot.filename().native()) + " is " + std::to_string(w) + "x" + std::to_string(h);
      }
    }
  }
  Check(broken == 0,
        "all " + std::to_string(listed.shots.size()) + " shots are whole JPEGs of the screen's " +
            std::to_string(width) + "x" + std::to_string(height),
        std::to_string(broken) + " are not; " + first_broken);
  Check(listed.others.empty(), "no partial or hidden file is left",
        listed.others.empty() ? "" : Utf8(listed.others.front().filename().native()));

  // Exit, while capturing again.
  SetTextOf(text1, L"0.0006");
  Click(form, start);
  Check(WaitFor([&] { return CountShots(captures) > after_stop; }, 30000),
        "Start captures again after Stop");
  const ULONGLONG exit_clicked = GetTickCount64();
  Click(form, exit);
  const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  const double exit_answer = static_cast<double>(GetTickCount64() - exit_clicked) / 1000.0;
  Check(ended, "Exit during capturing ends the program");
  std::printf("# Stop answered within %.2f s, Exit within %.2f s\n", stop_answer, exit_answer);
  return finish();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: windows_soak_probe <Quenfold.exe> <work folder> <shots>\n");
    return 2;
  }
  const long shots = std::wcstol(argv[3], nullptr, 10);
  if (shots < 20) {
    std::fprintf(stderr, "windows_soak_probe: at least 20 shots\n");
    return 2;
  }
  return Run(argv[1], argv[2], static_cast<std::size_t>(shots));
}
