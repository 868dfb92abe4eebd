// The PipeWire side of a screen cast: a connection to the remote a portal
// opened and a stream of each monitor cast on it, run on the toolkit's
// thread from its event loop. A compositor sends a frame only when the screen
// changes, so each stream holds on to its newest complete frame and a shot
// reads it without waiting; between shots nothing is copied. The only file
// that calls PipeWire. Internal to platform/qt.
//
// Supports raw video in BGRx, BGRA, RGBx and RGBA, in shared-memory buffers
// (memfd or plain memory).
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quenfold {

struct PipeWireState;

// A stream's newest frame. The image is over the stream's buffer, without a
// copy: good until the toolkit's events run again.
struct StreamFrame {
  QImage image;
  // Names the frame's pixels, never the same for two frames in a run.
  std::uint64_t serial = 0;
};

class PipeWireStreams {
 public:
  // Why no frame of a stream comes any more.
  enum class End {
    kStopped,         // the compositor stopped casting it: its node went away
    kFailed,          // the stream itself failed
    kConnectionLost,  // the connection to PipeWire (PipeWire ended or restarted)
  };
  struct Events {
    std::function<void()> frame;  // a stream has a new frame
    std::function<void(End)> ended;
  };

  // Whether PipeWire answers a connection of the program's own (not a
  // portal's remote): a compositor can cast only once it does. Waits up to a
  // second for the answer.
  static bool Reachable();

  // Connects to the remote `fd` (a copy of it is taken) and a stream to each
  // of `nodes`; null where PipeWire refuses.
  static std::unique_ptr<PipeWireStreams> Connect(int fd, const std::vector<std::uint32_t>& nodes,
                                                  Events events);
  ~PipeWireStreams();
  PipeWireStreams(const PipeWireStreams&) = delete;
  PipeWireStreams& operator=(const PipeWireStreams&) = delete;

  // Runs what came from PipeWire since the toolkit's last events.
  void Dispatch();
  // Whether every stream holds a frame sent since it last resumed.
  bool Fresh() const;
  // The newest frame of each stream, in the order of the nodes; a null image
  // where a stream has none.
  std::vector<StreamFrame> Frames() const;

  // A paused stream costs the compositor nothing; a resumed one waits for a
  // frame sent after it resumed.
  void Pause();
  void Resume();
  bool paused() const;

 private:
  explicit PipeWireStreams(std::unique_ptr<PipeWireState> state);
  std::unique_ptr<PipeWireState> s_;
};

}  // namespace quenfold
