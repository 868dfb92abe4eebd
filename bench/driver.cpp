// The shot benchmark: what one capture of the whole screen costs in the
// program, side by side with the floor (bench/floor.cpp) and scrot, on the
// X server of $DISPLAY. Every subject runs in a process of its own so that its
// peak RSS is its own; CPU is the subject's plus the X server's share, read
// from the server's CPU clock around each shot.
//
//   quenfold_bench [--rounds R] [--shots N] [--warmup W] [--idle-seconds S]
//                  [--running-seconds S] [--long N] [--program PATH] [--floor PATH]
//
// --long N adds one run of N shots of the capture path that reports how the
// program's memory moves over them. The subjects themselves:
//   quenfold_bench --subject program|scrot|steps --shots N --warmup W [--floor-too 1]
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "bench.h"
#include "bench_common.h"

extern char** environ;

namespace quenfold::bench {
namespace {

namespace fs = std::filesystem;

// The photo-like screen (PhotoPixels) as the root window's background.
void ShowPhotoOnRoot(xcb_connection_t* c, const xcb_screen_t* screen) {
  const int w = screen->width_in_pixels, h = screen->height_in_pixels;
  const std::vector<std::uint32_t> pixels = PhotoPixels(w, h);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const int rows = std::max(1, 200000 / w);  // well inside the largest request
  for (int y = 0; y < h; y += rows) {
    const int n = std::min(rows, h - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0,
                  screen->root_depth, static_cast<std::uint32_t>(w * n * 4),
                  reinterpret_cast<const std::uint8_t*>(
                      &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)]));
  }
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);  // the root keeps its background
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct StartReport {
  pid_t pid = 0;  // still running when the caller asked to keep it
  xcb_window_t window = 0;
  double start_ms = NAN;
  double idle_cpu_ms_per_s = NAN;
  double idle_x_ms_per_s = NAN;
  double idle_rss_kb = NAN;
  double ticking_cpu_ms_per_s = NAN;  // the timer armed, between two ticks
  double ticking_x_ms_per_s = NAN;
};

// CPU ms per second of the program and of the X server over `seconds`.
std::pair<double, double> IdleCost(pid_t pid, int seconds) {
  const ProcessCpu cpu(pid), xserver(XServerPid());
  const std::int64_t c0 = cpu.Read(), x0 = xserver.Read();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::int64_t c1 = cpu.Read(), x1 = xserver.Read();
  return {static_cast<double>(c1 - c0) / 1e6 / seconds,
          static_cast<double>(x1 - x0) / 1e6 / seconds};
}

// Starts the real program and waits for its main window to be mapped; with
// `idle_seconds`, then reads what it costs while it waits, stopped.
StartReport StartProgram(xcb_connection_t* c, const xcb_screen_t* screen,
                         const std::string& program, int idle_seconds, bool keep = false) {
  StartReport r;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);

  char* args[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::int64_t t0 = WallNs();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ) != 0) return r;
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  bool mapped = false;
  xcb_window_t window = 0;
  while (!mapped && WallNs() - t0 < 10'000'000'000LL) {
    ::poll(&p, 1, 100);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect && !mapped) {
        mapped = true;
        window = map->window;
      }
      free(e);
    }
  }
  const std::int64_t t1 = WallNs();
  const std::uint32_t none = 0;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &none);
  xcb_flush(c);
  if (mapped) r.start_ms = static_cast<double>(t1 - t0) / 1e6;
  if (mapped && idle_seconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // first paints, fonts, …
    std::tie(r.idle_cpu_ms_per_s, r.idle_x_ms_per_s) = IdleCost(pid, idle_seconds);
    r.idle_rss_kb = static_cast<double>(StatusKb("VmRSS", pid));
    // Started as a user starts it, with 60 s in Text1: the first tick comes
    // long after the measurement.
    if (const auto xdotool = FindInPath("xdotool")) {
      const std::string id = std::to_string(window);
      const std::string command = *xdotool + " mousemove --window " + id +
                                  " 100 40 click 1 key ctrl+a BackSpace type 60 && " + *xdotool +
                                  " mousemove --window " + id + " 76 116 click 1";
      if (std::system(command.c_str()) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::tie(r.ticking_cpu_ms_per_s, r.ticking_x_ms_per_s) = IdleCost(pid, idle_seconds);
      }
    }
  }
  if (keep && mapped) {
    r.pid = pid;
    r.window = window;
    return r;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
  return r;
}

// The whole program at its fastest interval, measured from outside: a copy of
// the real program started as a user starts it, 0.001 s typed into Text1 and
// Start clicked; then its CPU, the X server's and the shots it saves over
// `seconds`.
Report MeasureRunning(xcb_connection_t* c, const xcb_screen_t* screen, const std::string& program,
                      const fs::path& folder, int seconds) {
  const fs::path home = folder / "running";
  fs::create_directories(home);
  const fs::path copy = home / "Quenfold";
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  const fs::path captures = home / "images_cam";
  Report r;
  const StartReport started = StartProgram(c, screen, copy.string(), 0, true);
  const auto xdotool = FindInPath("xdotool");
  if (started.pid <= 0 || !xdotool) return r;
  const std::string id = std::to_string(started.window);
  const std::string command = *xdotool + " mousemove --window " + id +
                              " 100 40 click 1 key ctrl+a BackSpace type 0.001 && " + *xdotool +
                              " mousemove --window " + id + " 76 116 click 1";
  if (std::system(command.c_str()) == 0) r = MeasureCapturing(started.pid, captures, seconds);
  ::kill(started.pid, SIGTERM);
  ::waitpid(started.pid, nullptr, 0);
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
  fs::remove_all(home);
  return r;
}

int RunDriver(Options o) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X server on DISPLAY\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = screen->width_in_pixels, h = screen->height_in_pixels;
  if (o.shots == 0) o.shots = std::max(30, static_cast<int>(400'000'000LL / (w * h)));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (o.program.empty()) o.program = (self.parent_path().parent_path() / "Quenfold").string();
  if (o.floor.empty()) o.floor = (self.parent_path() / "quenfold_floor").string();
  const fs::path folder =
      fs::temp_directory_path() / ("quenfold-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ShowPhotoOnRoot(c, screen);
  const bool has_scrot = FindInPath("scrot").has_value();
  const pid_t xpid = XServerPid();

  std::fprintf(stderr, "%dx%d: %d rounds of %d shots (X server pid %d)\n", w, h, o.rounds, o.shots,
               static_cast<int>(xpid));
  // Every subject grabs the same screen: the photo with the program's main
  // window on it, as when the program runs.
  const StartReport shown = StartProgram(c, screen, o.program, 0, true);
  std::vector<Report> floors, programs, scrots, runnings;
  const std::string shots = std::to_string(o.shots), warmup = std::to_string(o.warmup);
  for (int round = 0; round < o.rounds; ++round) {
    // The subjects take turns, so that a slow spell of a shared machine
    // falls on all of them.
    if (auto r = RunSubject({o.floor, folder.string(), shots, warmup})) floors.push_back(*r);
    if (auto r = RunSubject({self.string(), "--subject", "program", "--shots", shots, "--warmup",
                             warmup, "--floor-too", "1"})) {
      programs.push_back(*r);
    }
    if (has_scrot) {
      if (auto r =
              RunSubject({self.string(), "--subject", "scrot", "--folder", folder.string(),
                          "--shots", std::to_string(std::max(10, o.shots / 3)), "--warmup", "2"})) {
        scrots.push_back(*r);
      }
    }
    if (o.running_seconds > 0) {
      Report r = MeasureRunning(c, screen, o.program, folder, o.running_seconds);
      if (!r.empty()) runnings.push_back(r);
    }
  }
  if (shown.pid > 0) {
    ::kill(shown.pid, SIGTERM);
    ::waitpid(shown.pid, nullptr, 0);
  }
  std::vector<double> starts;
  StartReport idle;
  for (int i = 0; i < 5; ++i) {
    const StartReport r = StartProgram(c, screen, o.program, i == 0 ? o.idle_seconds : 0);
    if (i == 0) idle = r;
    starts.push_back(r.start_ms);
  }
  // The capture path's memory, alone in its process.
  const int memory_shots = o.long_shots > 0 ? o.long_shots : o.shots;
  const std::optional<Report> memory = RunSubject({self.string(), "--subject", "program", "--shots",
                                                   std::to_string(memory_shots), "--warmup", "20"});
  fs::remove_all(folder);
  xcb_disconnect(c);

  if (floors.empty() || programs.empty()) {
    std::fprintf(stderr, "the floor or the capture path did not run\n");
    return 1;
  }
  const double frame_mib = static_cast<double>(w) * h * 4 / 1048576.0;
  // The ratios are to the floor shots taken in turn with the capture path's.
  const double floor_total = MedianOf(programs, "floor_total_ms");
  const double floor_wall = MedianOf(programs, "floor_wall_ms");
  std::printf("\n### %d×%d, per shot (medians over %zu rounds of %d shots)\n\n", w, h,
              programs.size(), o.shots);
  PrintShotTableHeader("X server");
  // The running program is measured from outside, against the floor that
  // also runs as a process of its own.
  const double own_floor_total = MedianOf(floors, "total_ms");
  const double own_floor_wall = MedianOf(floors, "wall_ms");
  const double program_peak = memory ? memory->at("peak_rss_kb") : NAN;
  PrintShotRow("**Quenfold capture path**", programs, "", program_peak, floor_total, floor_wall);
  PrintShotRow("floor, in turn with it (same process, same screen)", programs, "floor_", NAN,
               floor_total, floor_wall);
  PrintShotRow("**Quenfold running at 1 ms** (the real program, from outside; × the floor below)",
               runnings, "", MedianOf(runnings, "peak_rss_kb"), own_floor_total, own_floor_wall);
  PrintShotRow("floor, a process of its own", floors, "", MedianOf(floors, "peak_rss_kb"),
               floor_total, floor_wall);
  if (has_scrot)
    PrintShotRow("scrot -q 80, a process per shot", scrots, "", MedianOf(scrots, "peak_rss_kb"),
                 floor_total, floor_wall);
  else
    std::printf("| scrot -q 80 | not installed | | | | | | | |\n");

  std::printf("\n- Start-up of %s to its main window mapped: %.0f ms (median of %zu starts)\n",
              fs::path(o.program).filename().c_str(), Median(starts), starts.size());
  std::printf(
      "- Idle, stopped (the real program, %d s): %.3f ms CPU per second, X server %.3f ms/s;"
      " resident %.1f MiB\n",
      o.idle_seconds, idle.idle_cpu_ms_per_s, idle.idle_x_ms_per_s, idle.idle_rss_kb / 1024);
  std::printf(
      "- Idle between ticks (the real program started with 60 s in Text1, %d s without a "
      "tick): %.3f ms CPU per second, X server %.3f ms/s\n",
      o.idle_seconds, idle.ticking_cpu_ms_per_s, idle.ticking_x_ms_per_s);
  if (memory) {
    const Report& r = *memory;
    const double before = r.at("rss_before_kb"), peak = r.at("peak_rss_kb");
    std::printf(
        "- Memory over %d shots alone: resident %.1f MiB before the first shot, %.1f MiB "
        "after 20, %.1f MiB at the end; peak %.1f MiB = +%.2f frames of %.1f MiB, of "
        "which %.2f frames in memory shared with the X server (the grab segments, the window's "
        "backing store); "
        "the shots' pixels lay in %.0f buffers\n",
        memory_shots, before / 1024, r.at("rss_after_warmup_kb") / 1024, r.at("rss_end_kb") / 1024,
        peak / 1024, (peak - before) / 1024 / frame_mib, frame_mib,
        r.at("rss_shmem_kb") / 1024 / frame_mib, r.at("pixel_buffers"));
    if (memory_shots >= 2000) {
      std::printf("- Resident after every 2000 shots, MiB:");
      for (int n = 2000; n <= memory_shots; n += 2000) {
        std::printf(" %.2f", r.at("rss_kb_at_" + std::to_string(n)) / 1024);
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace quenfold::bench

int main(int argc, char** argv) {
  using namespace quenfold::bench;
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--subject")
      o.subject = value;
    else if (key == "--rounds")
      o.rounds = std::stoi(value);
    else if (key == "--shots")
      o.shots = std::stoi(value);
    else if (key == "--warmup")
      o.warmup = std::stoi(value);
    else if (key == "--idle-seconds")
      o.idle_seconds = std::stoi(value);
    else if (key == "--long")
      o.long_shots = std::stoi(value);
    else if (key == "--program")
      o.program = value;
    else if (key == "--floor")
      o.floor = value;
    else if (key == "--folder")
      o.folder = value;
    else if (key == "--running-seconds")
      o.running_seconds = std::stoi(value);
    else if (key == "--floor-too")
      o.floor_too = value == "1";
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.subject == "program") return RunProgramSubject(o, argc, argv);
  if (o.subject == "scrot") return RunScrotSubject(o);
  if (o.subject == "steps") return RunStepsSubject(o, argc, argv);
  return RunDriver(o);
}
