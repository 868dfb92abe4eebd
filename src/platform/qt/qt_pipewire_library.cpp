// PipeWire's client library, opened the first time the ScreenCast route
// calls into it rather than linked: the program starts where PipeWire is not
// installed (an X11 desktop needs none of it), and the library it speaks to
// the running daemon through is always the system's own, which follows that
// daemon's version. Each function below is the library's function of the same
// name; without the library each answers as a failed call does (no loop, no
// context, no stream), so the route gives no shot and nothing else changes.
#include <dlfcn.h>
#include <pipewire/pipewire.h>
#include <unistd.h>

#include <cstdarg>

namespace {

void* Library() {
  static void* const library = dlopen("libpipewire-0.3.so.0", RTLD_NOW | RTLD_LOCAL);
  return library;
}

// The library's function `name` of type F, nullptr without the library.
template <typename F>
F* Find(const char* name) {
  void* const library = Library();
  return library == nullptr ? nullptr : reinterpret_cast<F*>(dlsym(library, name));
}

}  // namespace

#define QUENFOLD_PIPEWIRE_FUNCTION(name) static auto* const real = Find<decltype(name)>(#name)

extern "C" {

void pw_init(int* argc, char** argv[]) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_init);
  if (real != nullptr) real(argc, argv);
}

pw_loop* pw_loop_new(const spa_dict* props) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_loop_new);
  return real != nullptr ? real(props) : nullptr;
}

void pw_loop_destroy(pw_loop* loop) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_loop_destroy);
  if (real != nullptr) real(loop);
}

pw_context* pw_context_new(pw_loop* main_loop, pw_properties* props, size_t user_data_size) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_context_new);
  return real != nullptr ? real(main_loop, props, user_data_size) : nullptr;
}

void pw_context_destroy(pw_context* context) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_context_destroy);
  if (real != nullptr) real(context);
}

pw_core* pw_context_connect_fd(pw_context* context, int fd, pw_properties* properties,
                               size_t user_data_size) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_context_connect_fd);
  if (real != nullptr) return real(context, fd, properties, user_data_size);
  close(fd);  // the descriptor is the library's once handed over, connected or not
  return nullptr;
}

pw_core* pw_context_connect(pw_context* context, pw_properties* properties, size_t user_data_size) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_context_connect);
  return real != nullptr ? real(context, properties, user_data_size) : nullptr;
}

int pw_core_disconnect(pw_core* core) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_core_disconnect);
  return real != nullptr ? real(core) : -ENOTSUP;
}

void pw_proxy_destroy(pw_proxy* proxy) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_proxy_destroy);
  if (real != nullptr) real(proxy);
}

// A list of pairs cannot be handed on to the library's own: it makes the
// properties empty, and each pair is set in turn.
pw_properties* pw_properties_new(const char* key, ...) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_properties_new);
  static auto* const set = Find<decltype(pw_properties_set)>("pw_properties_set");
  if (real == nullptr || set == nullptr) return nullptr;
  pw_properties* const properties = real(nullptr);
  if (properties == nullptr) return nullptr;
  va_list pairs;
  va_start(pairs, key);
  for (const char* k = key; k != nullptr; k = va_arg(pairs, const char*)) {
    set(properties, k, va_arg(pairs, const char*));
  }
  va_end(pairs);
  return properties;
}

pw_stream* pw_stream_new(pw_core* core, const char* name, pw_properties* props) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_new);
  return real != nullptr ? real(core, name, props) : nullptr;
}

void pw_stream_destroy(pw_stream* stream) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_destroy);
  if (real != nullptr) real(stream);
}

void pw_stream_add_listener(pw_stream* stream, spa_hook* listener, const pw_stream_events* events,
                            void* data) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_add_listener);
  if (real != nullptr) real(stream, listener, events, data);
}

int pw_stream_connect(pw_stream* stream, pw_direction direction, uint32_t target_id,
                      pw_stream_flags flags, const spa_pod** params, uint32_t n_params) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_connect);
  return real != nullptr ? real(stream, direction, target_id, flags, params, n_params) : -ENOTSUP;
}

int pw_stream_update_params(pw_stream* stream, const spa_pod** params, uint32_t n_params) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_update_params);
  return real != nullptr ? real(stream, params, n_params) : -ENOTSUP;
}

pw_buffer* pw_stream_dequeue_buffer(pw_stream* stream) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_dequeue_buffer);
  return real != nullptr ? real(stream) : nullptr;
}

int pw_stream_queue_buffer(pw_stream* stream, pw_buffer* buffer) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_queue_buffer);
  return real != nullptr ? real(stream, buffer) : -ENOTSUP;
}

int pw_stream_set_active(pw_stream* stream, bool active) {
  QUENFOLD_PIPEWIRE_FUNCTION(pw_stream_set_active);
  return real != nullptr ? real(stream, active) : -ENOTSUP;
}

}  // extern "C"
