// The Windows JPEG writer: one picture's GDI bitmap through GDI+'s JPEG
// encoder into one file. GDI+ is started and shut down on every call and its
// flat functions are looked up when first called, in the system folder only,
// so the program starts even where gdiplus.dll is missing (the lookup then
// raises run-time error 48 or 453 inside the capture cycle). The encoder writes beside the target
// under a temporary name; only a whole file is moved over the target name, so a failed save leaves
// no partial file.
#include <windows.h>

#include <string>

#include "capture/gdiplus_calls.h"
#include "capture/jpeg_writer.h"
#include "platform/runtime_error.h"
#include "platform/win32/win32_system_library.h"

namespace quenfold {

namespace gdiplus {
namespace {

// Resolves one function of a system library at its first call.
FARPROC Lookup(const wchar_t* library, const char* name) {
  HMODULE module = win32::LoadSystemLibrary(library);
  if (module == nullptr) throw RuntimeError(kErrDllLoad);
  FARPROC proc = GetProcAddress(module, name);
  if (proc == nullptr) throw RuntimeError(kErrDllEntryPoint);
  return proc;
}

template <typename F>
F Resolve(F& cache, const wchar_t* library, const char* name) {
  if (cache == nullptr) cache = reinterpret_cast<F>(reinterpret_cast<void*>(Lookup(library, name)));
  return cache;
}

constexpr const wchar_t* kGdiplus = L"gdiplus.dll";
constexpr const wchar_t* kOle32 = L"ole32.dll";

struct Resolved {
  decltype(Calls::startup) startup = nullptr;
  decltype(Calls::create_bitmap_from_hbitmap) create_bitmap = nullptr;
  decltype(Calls::clsid_from_string) clsid_from_string = nullptr;
  decltype(Calls::save_image_to_file) save = nullptr;
  decltype(Calls::dispose_image) dispose = nullptr;
  decltype(Calls::shutdown) shutdown = nullptr;
} g_resolved;

Status QUENFOLD_STDCALL Startup(std::uintptr_t* token, const StartupInput* input, void* output) {
  return Resolve(g_resolved.startup, kGdiplus, "GdiplusStartup")(token, input, output);
}
Status QUENFOLD_STDCALL CreateBitmap(void* hbitmap, void* palette, void** bitmap) {
  return Resolve(g_resolved.create_bitmap, kGdiplus, "GdipCreateBitmapFromHBITMAP")(
      hbitmap, palette, bitmap);
}
std::int32_t QUENFOLD_STDCALL ClsidFromString(const wchar_t* text, Guid* clsid) {
  return Resolve(g_resolved.clsid_from_string, kOle32, "CLSIDFromString")(text, clsid);
}
Status QUENFOLD_STDCALL Save(void* image, const wchar_t* path, const Guid* encoder,
                             const EncoderParameters* parameters) {
  return Resolve(g_resolved.save, kGdiplus, "GdipSaveImageToFile")(image, path, encoder,
                                                                   parameters);
}
Status QUENFOLD_STDCALL Dispose(void* image) {
  return Resolve(g_resolved.dispose, kGdiplus, "GdipDisposeImage")(image);
}
void QUENFOLD_STDCALL Shutdown(std::uintptr_t token) {
  Resolve(g_resolved.shutdown, kGdiplus, "GdiplusShutdown")(token);
}
std::int32_t QUENFOLD_STDCALL MoveReplacing(const wchar_t* from, const wchar_t* to,
                                            std::uint32_t flags) {
  return ::MoveFileExW(from, to, flags);
}
std::int32_t QUENFOLD_STDCALL Remove(const wchar_t* path) { return ::DeleteFileW(path); }

}  // namespace

Calls& ActiveCalls() {
  static Calls calls = {Startup, CreateBitmap, ClsidFromString, Save,
                        Dispose, Shutdown,     MoveReplacing,   Remove};
  return calls;
}

}  // namespace gdiplus

bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path, std::uint8_t quality,
                   const NextName& if_taken) {
  using namespace gdiplus;
  const Picture own_picture = picture;        // held for the length of the call
  const std::wstring target = path.native();  // UTF-16 from end to end
  const std::wstring partial = target + kPartialSuffix;
  const Calls& calls = ActiveCalls();

  std::uintptr_t token = 0;
  const StartupInput input = {1, nullptr, 0, 0};
  if (calls.startup(&token, &input, nullptr) != 0) return false;

  void* bitmap = nullptr;
  void* const hbitmap = reinterpret_cast<void*>(own_picture.Handle());
  Status status = calls.create_bitmap_from_hbitmap(hbitmap, nullptr, &bitmap);
  bool saved = false;
  if (status == 0) {
    Guid encoder{};
    calls.clsid_from_string(kJpegEncoderText, &encoder);
    std::uint32_t quality_value = quality;
    EncoderParameters parameters{};
    parameters.count = 1;
    calls.clsid_from_string(kQualityParameterText, &parameters.parameter[0].guid);
    parameters.parameter[0].number_of_values = 1;
    parameters.parameter[0].type = kValueTypeLong;
    parameters.parameter[0].value = &quality_value;
    status = calls.save_image_to_file(bitmap, partial.c_str(), &encoder, &parameters);
    saved = true;
    calls.dispose_image(bitmap);
  }
  calls.shutdown(token);

  if (status != 0) {
    if (saved) calls.delete_file(partial.c_str());  // whatever the encoder left of it
    return false;
  }
  if (!if_taken) {
    if (calls.move_file_ex(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
      return true;
    }
    calls.delete_file(partial.c_str());
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists, so
  // a file another program put there meanwhile is never replaced.
  for (std::filesystem::path next = path;;) {
    if (calls.move_file_ex(partial.c_str(), next.c_str(), 0) != 0) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    next = if_taken(next);
  }
  calls.delete_file(partial.c_str());
  return false;
}

}  // namespace quenfold
