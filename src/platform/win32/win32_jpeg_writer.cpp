// The Windows JPEG writer: one picture's GDI bitmap through GDI+'s JPEG
// encoder into one file. GDI+ is started and shut down on every call and its
// flat functions are looked up when first called, in the system folder only,
// so the program starts even where gdiplus.dll is missing (the lookup then
// raises run-time error 48 or 453 inside the capture cycle). The encoder
// writes in a hidden folder beside the target; only a whole file is moved
// out over the target name, so a failed save leaves no partial file and an
// interrupted one leaves nothing in sight.
#include <windows.h>

#include <string>

#include "base/jpeg_writer.h"
#include "base/runtime_error.h"
#include "platform/win32/win32_gdiplus.h"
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

// The folder is hidden from its first moment, so that no kill can leave it
// in sight: CreateDirectoryW takes no attributes, NtCreateFile does. It is
// made by its name inside its parent, which needs no conversion of the path.
std::int32_t QUENFOLD_STDCALL CreateHiddenFolder(const wchar_t* path) {
  const auto create_file = win32::Ntdll().create_file;
  const auto status_to_error = win32::Ntdll().status_to_dos_error;
  if (create_file == nullptr || status_to_error == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
  }
  const std::filesystem::path folder(path);
  std::wstring name = folder.filename().native();
  if (name.empty() || name.size() > 0x7FFF) {  // what a UNICODE_STRING holds
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::filesystem::path parent_path =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(L".");
  HANDLE parent = CreateFileW(parent_path.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return 0;
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  UNICODE_STRING object_name = {bytes, bytes, name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE made = nullptr;
  const NTSTATUS status =
      create_file(&made, SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_HIDDEN,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                  FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  CloseHandle(parent);
  if (status < 0) {
    SetLastError(status_to_error(status));
    return 0;
  }
  CloseHandle(made);
  return 1;
}
std::int32_t QUENFOLD_STDCALL RemoveFolder(const wchar_t* path) { return ::RemoveDirectoryW(path); }

}  // namespace

Calls& ActiveCalls() {
  static Calls calls = {
      Startup,       CreateBitmap, ClsidFromString,    Save,        Dispose, Shutdown,
      MoveReplacing, Remove,       CreateHiddenFolder, RemoveFolder};
  return calls;
}

}  // namespace gdiplus

namespace {

// Where the encoder writes: the file, and the hidden folder made for it
// (empty where none could be made).
struct WritingPlace {
  std::wstring folder;
  std::wstring file;
};

WritingPlace MakeWritingPlace(const gdiplus::Calls& calls, const std::wstring& target) {
  // Enough for the leftovers of many killed shots of one name; a name taken
  // more often than that ends the search like any other failure.
  constexpr int kNames = 100;
  for (int n = 1; n <= kNames; ++n) {
    const std::wstring folder =
        target + (n == 1 ? L"" : L"." + std::to_wstring(n)) + gdiplus::kWritingSuffix;
    const std::wstring file = folder + L"\\" + gdiplus::kWritingName;
    // GDI+ takes no longer path than the system's usual limit; beyond it the
    // shot must not fail where the target itself would fit.
    if (file.size() >= MAX_PATH) break;
    if (calls.create_hidden_folder(folder.c_str()) != 0) return {folder, file};
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // No folder beside the target (a folder that takes files but no folders):
  // the file beside it, in sight while written, rather than a lost shot.
  return {L"", target + gdiplus::kWritingSuffix};
}

}  // namespace

bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path, std::uint8_t quality,
                   const NextName& if_taken) {
  using namespace gdiplus;
  const Picture own_picture = picture;        // held for the length of the call
  const std::wstring target = path.native();  // UTF-16 from end to end
  const Calls& calls = ActiveCalls();

  std::uintptr_t token = 0;
  const StartupInput input = {1, nullptr, 0, 0};
  if (calls.startup(&token, &input, nullptr) != 0) return false;

  void* bitmap = nullptr;
  void* const hbitmap = reinterpret_cast<void*>(own_picture.Handle());
  Status status = calls.create_bitmap_from_hbitmap(hbitmap, nullptr, &bitmap);
  WritingPlace place;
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
    place = MakeWritingPlace(calls, target);
    status = calls.save_image_to_file(bitmap, place.file.c_str(), &encoder, &parameters);
    calls.dispose_image(bitmap);
  }
  calls.shutdown(token);
  if (place.file.empty()) return false;  // nothing was saved

  const bool placed = [&] {
    if (status != 0) return false;
    if (!if_taken) {
      return calls.move_file_ex(place.file.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists,
    // so a file another program put there meanwhile is never replaced.
    for (std::filesystem::path next = path;;) {
      if (calls.move_file_ex(place.file.c_str(), next.c_str(), 0) != 0) return true;
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
      next = if_taken(next);
    }
  }();
  if (!placed) calls.delete_file(place.file.c_str());  // whatever the encoder left of it
  if (!place.folder.empty()) calls.remove_folder(place.folder.c_str());
  return placed;
}

}  // namespace quenfold
