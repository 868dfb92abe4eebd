// The screen through the ScreenCast portal and PipeWire: GNOME, KDE Plasma and
// any Wayland desktop whose portal casts monitors. Supports every monitor of
// the session (composed by the positions the portal gives), in BGRx, BGRA,
// RGBx or RGBA, in shared memory buffers (memfd or plain memory).
//
// The user is asked once per run, at the first shot, never at start-up: the
// session lasts as long as the program does and nothing is kept for the next
// start. A compositor sends a frame only when the screen changes, so each
// stream holds on to its newest complete buffer and a shot copies from it;
// between shots nothing is copied. A stream that ends (the user stops
// sharing, the compositor restarts) makes that shot unreadable, and the next
// shot opens a new session, which asks again.
#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/qt/qt_portal_request.h"
#include "platform/qt/qt_screen_source.h"

namespace quenfold {

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kPersistWhileRunning = 1;
// How long a shot waits for a frame of every monitor: the first of a session
// or of a resumed stream comes 100-250 ms after connecting on a loaded
// machine. A shot that gets none in time is unreadable and the next one
// waits again.
constexpr int kFirstFrameWaitMs = 3000;
// The streams pause when no shot has come for this long: on a screen that
// changes, a running stream costs the compositor a frame's copy at every
// change, and over a long interval that is far more than one fresh frame at
// the next shot. Shorter intervals keep the stream running.
constexpr int kPauseAfterMs = 1500;

struct ScreenCastState;

// One monitor's stream and the newest complete frame it sent.
struct CastStream {
  ScreenCastState* owner = nullptr;
  std::uint32_t node = 0;
  QPoint position;  // on the desktop, as the portal gives it
  bool placed = false;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
  QSize size;
  pw_buffer* newest = nullptr;  // held, not given back until a newer one comes
  std::uint64_t frames = 0;     // complete frames taken in hand so far
  // Frames up to this one were sent before the stream paused: the screen may
  // have changed since, so a shot waits for a later one.
  std::uint64_t fresh_after = 0;
  // A stream's first buffers may be handed out before the compositor drew
  // anything in them: all zero, which is no screen at all.
  bool seen_content = false;
};

struct ScreenCastState {
  QDBusConnection bus = QDBusConnection::sessionBus();
  std::uint32_t version = 0;
  std::uint32_t cursor_modes = 0;

  // The session, while one is open.
  QString session;
  QObject* closed_listener = nullptr;
  pw_loop* loop = nullptr;
  QSocketNotifier* loop_notifier = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  std::vector<std::unique_ptr<CastStream>> streams;
  // The session ended on the desktop's side, or a stream failed: the next
  // shot reports no screen and the one after asks again.
  bool broken = false;
  // The user has let the screen be shared in this run: a session that cannot
  // be opened again is the desktop failing from then on, not a refusal.
  bool granted_before = false;
  QEventLoop* waiting = nullptr;  // a shot waiting for frames
  QTimer* pause = nullptr;        // runs out when no shot came for a while
  bool paused = false;

  // The last picture composed, and the frames it was made from: a still
  // screen gives the same picture again without a copy.
  QImage composed;
  std::vector<std::uint64_t> composed_frames;
  // The pictures shots are composed in. Picture1, the clipboard and the shot
  // being saved hold the last ones; a new shot goes into one that nobody holds
  // any more, so two take turns and a shot allocates nothing.
  std::array<QImage, 2> canvases;
};

void Wake(ScreenCastState& s) {
  if (s.waiting != nullptr) s.waiting->quit();
}

void Break(ScreenCastState& s) {
  s.broken = true;
  Wake(s);
}

// --- PipeWire side: the streams' callbacks run on the toolkit's thread, from
// the event loop, through the notifier on the PipeWire loop's descriptor.

bool AllZero(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

std::size_t Stride(const CastStream& c, const spa_buffer* buffer) {
  const int stride = buffer->datas[0].chunk->stride;
  return stride > 0 ? static_cast<std::size_t>(stride)
                    : static_cast<std::size_t>(c.size.width()) * 4;
}

// Whether a buffer holds a whole, sound frame of the negotiated size.
bool CompleteFrame(CastStream& c, const pw_buffer* b) {
  const spa_buffer* buffer = b->buffer;
  if (buffer == nullptr || buffer->n_datas < 1 || c.size.isEmpty()) return false;
  const spa_data& d = buffer->datas[0];
  if (d.data == nullptr || d.chunk == nullptr) return false;
  if (d.type != SPA_DATA_MemFd && d.type != SPA_DATA_MemPtr) return false;
  if (d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
  if (const auto* header = static_cast<const spa_meta_header*>(
          spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    if ((header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return false;
  }
  const std::size_t row = static_cast<std::size_t>(c.size.width()) * 4;
  const std::size_t stride = Stride(c, buffer);
  const std::size_t needed =
      static_cast<std::size_t>(d.chunk->offset) + stride * (c.size.height() - 1) + row;
  if (stride < row || needed > d.maxsize) return false;
  if (!c.seen_content) {
    const auto* pixels = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    if (AllZero(pixels, needed - d.chunk->offset)) return false;
    c.seen_content = true;
  }
  return true;
}

void OnProcess(void* data) {
  auto& c = *static_cast<CastStream*>(data);
  bool fresh = false;
  while (pw_buffer* b = pw_stream_dequeue_buffer(c.stream)) {
    if (!CompleteFrame(c, b)) {
      pw_stream_queue_buffer(c.stream, b);
      continue;
    }
    if (c.newest != nullptr) pw_stream_queue_buffer(c.stream, c.newest);
    c.newest = b;
    ++c.frames;
    fresh = true;
  }
  if (fresh) Wake(*c.owner);
}

void OnRemoveBuffer(void* data, pw_buffer* b) {
  auto& c = *static_cast<CastStream*>(data);
  if (c.newest == b) c.newest = nullptr;
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
  auto& c = *static_cast<CastStream*>(data);
  // Unconnected after connecting: the node went away (sharing stopped).
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) Break(*c.owner);
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& c = *static_cast<CastStream*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  // A new format comes with new buffers: no frame of the old one is kept.
  c.format = info.format;
  c.size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
  c.newest = nullptr;
  c.seen_content = false;
  if (c.size.isEmpty() || c.size.width() > INT_MAX / 4) return;
  const int stride = c.size.width() * 4;
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      // One buffer stays in our hand; the compositor draws into the others.
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks,
      SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * c.size.height()),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  pw_stream_update_params(c.stream, params, 2);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = OnStateChanged;
  e.param_changed = OnParamChanged;
  e.remove_buffer = OnRemoveBuffer;
  e.process = OnProcess;
  return e;
}();

void OnCoreError(void* data, std::uint32_t id, int, int, const char*) {
  // The connection to PipeWire itself failed (the server or the session went).
  if (id == PW_ID_CORE) Break(*static_cast<ScreenCastState*>(data));
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = OnCoreError;
  return e;
}();

void OnGlobalRemoved(void* data, std::uint32_t id) {
  // A monitor's node went away: the compositor stopped the cast (sharing
  // stopped from the desktop, the monitor unplugged). Our own stream only
  // waits, unlinked, so this is where the end shows.
  auto& s = *static_cast<ScreenCastState*>(data);
  for (const auto& c : s.streams) {
    if (c->node == id) Break(s);
  }
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = OnGlobalRemoved;
  return e;
}();

bool ConnectStream(ScreenCastState& s, CastStream& c) {
  c.owner = &s;
  c.stream = pw_stream_new(s.core, "Quenfold",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (c.stream == nullptr) return false;
  pw_stream_add_listener(c.stream, &c.listener, &kStreamEvents, &c);
  std::uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle size_default = SPA_RECTANGLE(1920, 1080), size_min = SPA_RECTANGLE(1, 1),
                size_max = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate_default = SPA_FRACTION(0, 1), rate_min = SPA_FRACTION(0, 1),
               rate_max = SPA_FRACTION(1000, 1);
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
  return pw_stream_connect(c.stream, PW_DIRECTION_INPUT, c.node, flags, params, 1) == 0;
}

// --- Portal side.

class SessionClosedListener final : public QObject {
  Q_OBJECT

 public:
  explicit SessionClosedListener(ScreenCastState& state) : state_(state) {}

 public Q_SLOTS:
  void Closed(const QVariantMap&) { Break(state_); }

 private:
  ScreenCastState& state_;
};

void CloseSession(ScreenCastState& s) {
  for (auto& c : s.streams) {
    if (c->stream == nullptr) continue;
    spa_hook_remove(&c->listener);
    pw_stream_destroy(c->stream);
  }
  s.streams.clear();
  if (s.registry != nullptr) {
    spa_hook_remove(&s.registry_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
  }
  s.registry = nullptr;
  if (s.core != nullptr) {
    spa_hook_remove(&s.core_listener);
    pw_core_disconnect(s.core);
  }
  s.core = nullptr;
  if (s.context != nullptr) pw_context_destroy(s.context);
  s.context = nullptr;
  delete s.loop_notifier;
  s.loop_notifier = nullptr;
  if (s.loop != nullptr) {
    pw_loop_leave(s.loop);
    pw_loop_destroy(s.loop);
  }
  s.loop = nullptr;
  delete s.pause;
  s.pause = nullptr;
  s.paused = false;
  if (!s.session.isEmpty()) {
    s.bus.disconnect(QString::fromLatin1(kPortalService), s.session,
                     QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                     s.closed_listener, SLOT(Closed(QVariantMap)));
    // Nobody waits for the answer: a session the desktop closed first
    // answers with an error.
    s.bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), s.session,
                                              QStringLiteral("org.freedesktop.portal.Session"),
                                              QStringLiteral("Close")));
  }
  s.session.clear();
  s.broken = false;
  s.composed = QImage();
  s.composed_frames.clear();
}

// The streams of a started session: (node, properties) pairs.
std::vector<std::unique_ptr<CastStream>> ReadStreams(const QVariant& value) {
  std::vector<std::unique_ptr<CastStream>> streams;
  const auto argument = qvariant_cast<QDBusArgument>(value);
  if (argument.currentType() != QDBusArgument::ArrayType) return streams;
  argument.beginArray();
  while (!argument.atEnd()) {
    auto c = std::make_unique<CastStream>();
    QVariantMap properties;
    argument.beginStructure();
    argument >> c->node >> properties;
    argument.endStructure();
    const QVariant position = properties.value(QStringLiteral("position"));
    if (position.isValid()) {
      const auto pair = qvariant_cast<QDBusArgument>(position);
      int x = 0, y = 0;
      pair.beginStructure();
      pair >> x >> y;
      pair.endStructure();
      c->position = QPoint(x, y);
      c->placed = true;
    }
    streams.push_back(std::move(c));
  }
  argument.endArray();
  return streams;
}

enum class Opened { kOpen, kRefused, kFailed };

Opened OpenSession(ScreenCastState& s) {
  PortalAnswer created =
      CallPortal(s.bus, kScreenCast, QStringLiteral("CreateSession"), {},
                 {{QStringLiteral("session_handle_token"), QStringLiteral("quenfold")}});
  if (IsRefusal(created, s.granted_before)) return Opened::kRefused;
  const QString session = created.results.value(QStringLiteral("session_handle")).toString();
  if (created.kind != PortalAnswer::Kind::kGranted || session.isEmpty()) return Opened::kFailed;
  s.session = session;
  s.bus.connect(QString::fromLatin1(kPortalService), s.session,
                QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                s.closed_listener, SLOT(Closed(QVariantMap)));
  const QDBusObjectPath handle(session);

  QVariantMap select{{QStringLiteral("types"), kSourceMonitor}, {QStringLiteral("multiple"), true}};
  // The Print Screen key leaves the pointer out of the picture on most
  // desktops, and a shot of the screen is what the key would give.
  if ((s.cursor_modes & kCursorHidden) != 0 && s.version >= 2) {
    select.insert(QStringLiteral("cursor_mode"), kCursorHidden);
  }
  if (s.version >= 4) select.insert(QStringLiteral("persist_mode"), kPersistWhileRunning);
  PortalAnswer selected = CallPortal(s.bus, kScreenCast, QStringLiteral("SelectSources"),
                                     {QVariant::fromValue(handle)}, select);
  if (IsRefusal(selected, s.granted_before)) return Opened::kRefused;
  if (selected.kind != PortalAnswer::Kind::kGranted) return Opened::kFailed;

  // The desktop asks the user here.
  PortalAnswer started = CallPortal(s.bus, kScreenCast, QStringLiteral("Start"),
                                    {QVariant::fromValue(handle), QString()}, {});
  if (IsRefusal(started, s.granted_before)) return Opened::kRefused;
  if (started.kind != PortalAnswer::Kind::kGranted) return Opened::kFailed;
  s.granted_before = true;
  s.streams = ReadStreams(started.results.value(QStringLiteral("streams")));
  if (s.streams.empty()) return Opened::kFailed;

  QDBusMessage open = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                     QString::fromLatin1(kPortalPath), kScreenCast,
                                                     QStringLiteral("OpenPipeWireRemote"));
  open.setArguments({QVariant::fromValue(handle), QVariantMap()});
  const QDBusMessage reply = s.bus.call(open);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return Opened::kFailed;
  }
  const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
  if (!fd.isValid()) return Opened::kFailed;

  s.loop = pw_loop_new(nullptr);
  if (s.loop == nullptr) return Opened::kFailed;
  pw_loop_enter(s.loop);
  s.loop_notifier = new QSocketNotifier(pw_loop_get_fd(s.loop), QSocketNotifier::Read);
  pw_loop* loop = s.loop;
  QObject::connect(s.loop_notifier, &QSocketNotifier::activated,
                   [loop] { pw_loop_iterate(loop, 0); });
  s.context = pw_context_new(s.loop, nullptr, 0);
  if (s.context == nullptr) return Opened::kFailed;
  // PipeWire owns the descriptor it is given.
  s.core =
      pw_context_connect_fd(s.context, fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3), nullptr, 0);
  if (s.core == nullptr) return Opened::kFailed;
  pw_core_add_listener(s.core, &s.core_listener, &kCoreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry == nullptr) return Opened::kFailed;
  pw_registry_add_listener(s.registry, &s.registry_listener, &kRegistryEvents, &s);
  for (auto& c : s.streams) {
    if (!ConnectStream(s, *c)) return Opened::kFailed;
  }
  s.pause = new QTimer;
  s.pause->setSingleShot(true);
  s.pause->setInterval(kPauseAfterMs);
  ScreenCastState* state = &s;
  QObject::connect(s.pause, &QTimer::timeout, [state] {
    for (auto& c : state->streams) pw_stream_set_active(c->stream, false);
    state->paused = true;
  });
  return Opened::kOpen;
}

// --- The picture.

void CopyFrame(const CastStream& c, QImage& canvas, QPoint at) {
  const spa_data& d = c.newest->buffer->datas[0];
  const auto* source = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
  const std::size_t stride = Stride(c, c.newest->buffer);
  const QRect target = QRect(at, c.size).intersected(canvas.rect());
  const bool swap = c.format == SPA_VIDEO_FORMAT_RGBx || c.format == SPA_VIDEO_FORMAT_RGBA;
  const std::size_t row_bytes = static_cast<std::size_t>(target.width()) * 4;
  for (int y = target.top(); y <= target.bottom(); ++y) {
    const std::uint8_t* from = source + stride * static_cast<std::size_t>(y - at.y()) +
                               static_cast<std::size_t>(target.left() - at.x()) * 4;
    auto* to = canvas.scanLine(y) + static_cast<std::size_t>(target.left()) * 4;
    if (!swap) {
      std::memcpy(to, from, row_bytes);
      continue;
    }
    for (std::size_t i = 0; i < row_bytes; i += 4) {
      to[i] = from[i + 2];
      to[i + 1] = from[i + 1];
      to[i + 2] = from[i];
      to[i + 3] = from[i + 3];
    }
  }
}

QImage Compose(ScreenCastState& s) {
  std::vector<std::uint64_t> frames;
  for (const auto& c : s.streams) frames.push_back(c->frames);
  if (!s.composed.isNull() && frames == s.composed_frames) return s.composed;
  // Monitors the portal gives no place for go side by side.
  std::vector<QPoint> at;
  int next_x = 0;
  QRect bounds;
  for (const auto& c : s.streams) {
    at.push_back(c->placed ? c->position : QPoint(next_x, 0));
    next_x = std::max(next_x, at.back().x() + c->size.width());
    bounds = bounds.united(QRect(at.back(), c->size));
  }
  QImage* canvas = nullptr;
  for (QImage& kept : s.canvases) {
    if (kept.size() == bounds.size() && kept.isDetached()) canvas = &kept;
  }
  if (canvas == nullptr) {
    // Both are held: the one the last shot is not in is replaced, and lives
    // on as long as whoever holds it.
    canvas = s.canvases[0].constBits() == s.composed.constBits() ? &s.canvases[1] : &s.canvases[0];
    *canvas = QImage(bounds.size(), QImage::Format_RGB32);
    if (canvas->isNull()) return {};
  }
  if (s.streams.size() > 1) canvas->fill(Qt::black);  // where no monitor reaches
  for (std::size_t i = 0; i < s.streams.size(); ++i) {
    CopyFrame(*s.streams[i], *canvas, at[i] - bounds.topLeft());
  }
  s.composed = *canvas;
  s.composed_frames = std::move(frames);
  return *canvas;
}

bool EveryStreamHasAFrame(const ScreenCastState& s) {
  return std::all_of(s.streams.begin(), s.streams.end(), [](const auto& c) {
    return c->newest != nullptr && c->frames > c->fresh_after;
  });
}

void Resume(ScreenCastState& s) {
  for (auto& c : s.streams) {
    // Buffers the compositor filled while the stream went to rest wait in the
    // queue: they show the screen as it was then.
    while (pw_buffer* b = pw_stream_dequeue_buffer(c->stream)) pw_stream_queue_buffer(c->stream, b);
    c->fresh_after = c->frames;
    pw_stream_set_active(c->stream, true);
  }
  s.paused = false;
}

class ScreenCastSource final : public ScreenSource {
 public:
  ScreenCastSource(std::uint32_t version, std::uint32_t cursor_modes) {
    pw_init(nullptr, nullptr);
    state_.version = version;
    state_.cursor_modes = cursor_modes;
    state_.closed_listener = new SessionClosedListener(state_);
  }
  ~ScreenCastSource() override {
    CloseSession(state_);
    delete state_.closed_listener;
  }
  ScreenCastSource(const ScreenCastSource&) = delete;
  ScreenCastSource& operator=(const ScreenCastSource&) = delete;

  ScreenShot Take() override {
    ScreenCastState& s = state_;
    if (s.broken) {
      CloseSession(s);
      return ScreenShot::Unreadable();
    }
    if (s.session.isEmpty() || s.core == nullptr) {
      const Opened opened = OpenSession(s);
      if (opened != Opened::kOpen) {
        CloseSession(s);
        return opened == Opened::kRefused ? ScreenShot::Refused() : ScreenShot::Unreadable();
      }
    }
    if (s.loop != nullptr) pw_loop_iterate(s.loop, 0);  // what came since the last event
    if (s.paused) Resume(s);
    if (!s.broken && !EveryStreamHasAFrame(s)) {
      QEventLoop wait;
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, &wait, &QEventLoop::quit);
      bound.start(kFirstFrameWaitMs);
      s.waiting = &wait;
      while (!s.broken && !EveryStreamHasAFrame(s) && bound.isActive()) wait.exec();
      s.waiting = nullptr;
    }
    if (s.broken) {
      CloseSession(s);
      return ScreenShot::Unreadable();
    }
    if (s.pause != nullptr) s.pause->start();
    if (!EveryStreamHasAFrame(s)) return ScreenShot::Unreadable();
    QImage screen = Compose(s);
    return TakenImage(std::move(screen));  // a null image: no screen
  }

 private:
  ScreenCastState state_;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeScreenCastSource() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QVariant types = PortalProperty(bus, kScreenCast, QStringLiteral("AvailableSourceTypes"));
  if (!types.isValid() || (types.toUInt() & kSourceMonitor) == 0) return nullptr;
  const std::uint32_t version =
      PortalProperty(bus, kScreenCast, QStringLiteral("version")).toUInt();
  const std::uint32_t cursor_modes =
      PortalProperty(bus, kScreenCast, QStringLiteral("AvailableCursorModes")).toUInt();
  return std::make_unique<ScreenCastSource>(version, cursor_modes);
}

}  // namespace quenfold

#include "qt_screen_portal.moc"
