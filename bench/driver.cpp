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
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "bench.h"
#include "bench_common.h"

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
  IdleReport idle;
};

// `interval` typed into Text1 of the program's main window and Start
// clicked, as a user does.
bool StartCapturing(xcb_window_t window, const std::string& interval) {
  const auto xdotool = FindInPath("xdotool");
  if (!xdotool) return false;
  const std::string id = std::to_string(window);
  const std::string command = *xdotool + " mousemove --window " + id +
                              " 100 40 click 1 key ctrl+a BackSpace type " + interval + " && " +
                              *xdotool + " mousemove --window " + id + " 76 116 click 1";
  return std::system(command.c_str()) == 0;
}

// The program stopped, and the events its window left behind.
void StopProgram(xcb_connection_t* c, pid_t pid) {
  Stop(pid);
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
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

  const std::int64_t t0 = WallNs();
  const pid_t pid = Spawn({program});
  if (pid <= 0) return r;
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
    r.idle = MeasureIdle(pid, idle_seconds, [&] { return StartCapturing(window, "60"); });
  }
  if (keep && mapped) {
    r.pid = pid;
    r.window = window;
    return r;
  }
  StopProgram(c, pid);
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
  if (started.pid <= 0) return r;
  if (StartCapturing(started.window, "0.001")) r = MeasureCapturing(started.pid, captures, seconds);
  StopProgram(c, started.pid);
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
  if (o.shots == 0) o.shots = ShotsFor(w, h);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (o.program.empty()) o.program = (self.parent_path().parent_path() / "Quenfold").string();
  if (o.floor.empty()) o.floor = (self.parent_path() / "quenfold_floor").string();
  const fs::path folder =
      fs::temp_directory_path() / ("quenfold-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ShowPhotoOnRoot(c, screen);
  const bool has_scrot = FindInPath("scrot").has_value();
  const pid_t xpid = DisplayServerPid();

  std::fprintf(stderr, "%dx%d: %d rounds of %d shots (X server pid %d)\n", w, h, o.rounds, o.shots,
               static_cast<int>(xpid));
  // Every subject grabs the same screen: the photo with the program's main
  // window on it, as when the program runs.
  const StartReport shown = StartProgram(c, screen, o.program, 0, true);
  ShotRounds rounds;
  const std::string shots = std::to_string(o.shots), warmup = std::to_string(o.warmup);
  for (int round = 0; round < o.rounds; ++round) {
    // The subjects take turns, so that a slow spell of a shared machine
    // falls on all of them.
    if (auto r = RunSubject({o.floor, folder.string(), shots, warmup})) {
      rounds.floors.push_back(*r);
    }
    if (auto r = RunSubject({self.string(), "--subject", "program", "--shots", shots, "--warmup",
                             warmup, "--floor-too", "1"})) {
      rounds.programs.push_back(*r);
    }
    if (has_scrot) {
      if (auto r =
              RunSubject({self.string(), "--subject", "scrot", "--folder", folder.string(),
                          "--shots", std::to_string(std::max(10, o.shots / 3)), "--warmup", "2"})) {
        rounds.others.push_back(*r);
      }
    }
    if (o.running_seconds > 0) {
      Report r = MeasureRunning(c, screen, o.program, folder, o.running_seconds);
      if (!r.empty()) rounds.runnings.push_back(r);
    }
  }
  Stop(shown.pid);
  std::vector<double> starts;
  IdleReport idle;  // of the first start
  for (int i = 0; i < 5; ++i) {
    const StartReport r = StartProgram(c, screen, o.program, i == 0 ? o.idle_seconds : 0);
    if (i == 0) idle = r.idle;
    starts.push_back(r.start_ms);
  }
  // The capture path's memory, alone in its process.
  const int memory_shots = o.long_shots > 0 ? o.long_shots : o.shots;
  const std::optional<Report> memory = RunSubject({self.string(), "--subject", "program", "--shots",
                                                   std::to_string(memory_shots), "--warmup", "20"});
  fs::remove_all(folder);
  xcb_disconnect(c);

  if (rounds.floors.empty() || rounds.programs.empty()) {
    std::fprintf(stderr, "the floor or the capture path did not run\n");
    return 1;
  }
  const double frame_mib = static_cast<double>(w) * h * 4 / 1048576.0;
  std::printf("\n### %d×%d, per shot (medians over %zu rounds of %d shots)\n\n", w, h,
              rounds.programs.size(), o.shots);
  PrintShotTable("X server", rounds, memory ? memory->at("peak_rss_kb") : NAN, "scrot -q 80");

  std::printf("\n- Start-up of %s to its main window mapped: %.0f ms (median of %zu starts)\n",
              fs::path(o.program).filename().c_str(), Median(starts), starts.size());
  PrintIdle("X server", o.idle_seconds, idle);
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
