// The shot benchmark's parts: the driver (driver.cpp) runs each subject in a
// process of its own and reads back the "key value" lines it prints.
#pragma once

#include <string>

namespace quenfold::bench {

struct Options {
  std::string subject;
  int rounds = 3;
  int shots = 0;  // 0: as many as make about the same work at every size
  int warmup = 5;
  int idle_seconds = 10;
  int long_shots = 0;
  int running_seconds = 5;  // the real program at 1 ms, per round
  bool floor_too = false;
  std::string program;
  std::string floor;
  std::string folder;
};

// The program's capture path in this process, as a tick runs it, then the
// repaint of Picture1; with floor_too, floor shots in turn with it.
int RunProgramSubject(const Options& o, int argc, char** argv);
// Where a shot's time goes: the capture cycle's steps one by one.
int RunStepsSubject(const Options& o, int argc, char** argv);
// One scrot process per shot, as people run it.
int RunScrotSubject(const Options& o);

}  // namespace quenfold::bench
