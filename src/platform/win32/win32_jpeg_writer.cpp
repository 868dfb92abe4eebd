// The Windows JPEG writer: one picture through GDI+'s JPEG encoder into one
// file. The Windows layer's own pictures reach GDI+ as their GDI bitmap, any
// other bitmap as its pixels in memory. GDI+ is started and shut down on every
// call. Its flat functions, and the file steps, come from the table of loaded
// functions (win32_system_library.h), not from imports, so the program
// starts even where gdiplus.dll is missing: the save then raises run-time
// error 48 (no library) or 453 (no such function) inside the capture cycle.
// The encoder writes in a hidden folder beside the target; only a whole file
// is moved out over the target name, so a failed save leaves no partial file
// and an interrupted one leaves nothing in sight.
#include <windows.h>

#include <climits>
#include <string>

#include "base/jpeg_writer.h"
#include "base/runtime_error.h"
#include "platform/win32/win32_bitmap.h"
#include "platform/win32/win32_gdiplus.h"
#include "platform/win32/win32_system_library.h"

namespace quenfold {

namespace {

using win32::SystemFunctions;

// Where the encoder writes before the finished file is moved over the target:
// the file kWritingName in a folder "<target>.part" ("<target>.2.part" and so
// on while that name is taken), hidden from the moment it is made, so that a
// shot killed meanwhile leaves nothing in sight. Where no such folder can be
// made, the file "<target>.part" beside the target instead.
constexpr const wchar_t* kWritingSuffix = L".part";
constexpr const wchar_t* kWritingName = L"shot.jpg";

// The table, once every function the writer calls is found in it.
const SystemFunctions& WriterFunctions() {
  const SystemFunctions& system = win32::System();
  const auto& gdiplus = system.gdiplus;
  if (gdiplus.library == nullptr) throw RuntimeError(kErrDllLoad);
  const auto& kernel32 = system.kernel32;
  if (!gdiplus.GdiplusStartup || !gdiplus.GdiplusShutdown || !gdiplus.GdipCreateBitmapFromHBITMAP ||
      !gdiplus.GdipCreateBitmapFromScan0 || !gdiplus.GdipSaveImageToFile ||
      !gdiplus.GdipDisposeImage || !kernel32.MoveFileExW || !kernel32.DeleteFileW ||
      !kernel32.RemoveDirectoryW) {
    throw RuntimeError(kErrDllEntryPoint);
  }
  return system;
}

// Makes the folder at `path`, hidden from its first moment, so that no kill
// can leave it in sight: CreateDirectoryW takes no attributes, NtCreateFile
// does. It is made by its name inside its parent, which needs no conversion
// of the path. False where it was not made; the last error says why
// (ERROR_ALREADY_EXISTS: the name is taken).
bool CreateHiddenFolder(const SystemFunctions& system, const std::wstring& path) {
  const auto create_file = system.ntdll.NtCreateFile;
  const auto status_to_error = system.ntdll.RtlNtStatusToDosError;
  if (create_file == nullptr || status_to_error == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  const std::filesystem::path folder(path);
  std::wstring name = folder.filename().native();
  if (name.empty() || name.size() > 0x7FFF) {  // what a UNICODE_STRING holds
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::filesystem::path parent_path =
      folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(L".");
  HANDLE parent = CreateFileW(parent_path.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (parent == INVALID_HANDLE_VALUE) return false;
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
    return false;
  }
  CloseHandle(made);
  return true;
}

// Where the encoder writes: the file, and the hidden folder made for it
// (empty where none could be made).
struct WritingPlace {
  std::wstring folder;
  std::wstring file;
};

WritingPlace MakeWritingPlace(const SystemFunctions& system, const std::wstring& target) {
  // Enough for the leftovers of many killed shots of one name; a name taken
  // more often than that ends the search like any other failure.
  constexpr int kNames = 100;
  for (int n = 1; n <= kNames; ++n) {
    const std::wstring folder =
        target + (n == 1 ? L"" : L"." + std::to_wstring(n)) + kWritingSuffix;
    const std::wstring file = folder + L"\\" + kWritingName;
    // GDI+ takes no longer path than the system's usual limit; beyond it the
    // shot must not fail where the target itself would fit.
    if (file.size() >= MAX_PATH) break;
    if (CreateHiddenFolder(system, folder)) return {folder, file};
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  // No folder beside the target (a folder that takes files but no folders):
  // the file beside it, in sight while written, rather than a lost shot.
  return {L"", target + kWritingSuffix};
}

// The picture as a GDI+ bitmap: the GDI bitmap of the layer's own pictures,
// else the pixels in memory, which must outlive the GDI+ bitmap. Null with
// neither.
gdiplus::Image* GdiplusBitmap(const SystemFunctions& system, const Picture& picture) {
  const auto& gdiplus = system.gdiplus;
  gdiplus::Image* bitmap = nullptr;
  if (HBITMAP handle = win32::GdiHandle(picture)) {
    if (gdiplus.GdipCreateBitmapFromHBITMAP(handle, nullptr, &bitmap) != 0) return nullptr;
  } else if (const PixelView pixels = picture.bitmap()->pixels()) {
    if (pixels.stride > INT_MAX ||
        gdiplus.GdipCreateBitmapFromScan0(
            pixels.width, pixels.height, static_cast<INT>(pixels.stride),
            gdiplus::kPixelFormat32bppRGB, const_cast<BYTE*>(pixels.data), &bitmap) != 0) {
      return nullptr;
    }
  }
  return bitmap;
}

}  // namespace

bool WriteJpegFile(const Picture& picture, const std::filesystem::path& path, std::uint8_t quality,
                   const NextName& if_taken) {
  const Picture own_picture = picture;  // held for the length of the call
  if (own_picture.bitmap() == nullptr) return false;
  const std::wstring target = path.native();  // UTF-16 from end to end
  const SystemFunctions& system = WriterFunctions();
  const auto& gdiplus = system.gdiplus;
  const auto& kernel32 = system.kernel32;

  ULONG_PTR token = 0;
  const gdiplus::StartupInput input = {1, nullptr, FALSE, FALSE};
  if (gdiplus.GdiplusStartup(&token, &input, nullptr) != 0) return false;

  WritingPlace place;
  gdiplus::Status status = 1;
  if (gdiplus::Image* bitmap = GdiplusBitmap(system, own_picture)) {
    ULONG quality_value = quality;
    gdiplus::EncoderParameters parameters{};
    parameters.count = 1;
    parameters.parameter[0] = {gdiplus::kQualityParameter, 1, gdiplus::kValueTypeLong,
                               &quality_value};
    place = MakeWritingPlace(system, target);
    status = gdiplus.GdipSaveImageToFile(bitmap, place.file.c_str(), &gdiplus::kJpegEncoder,
                                         &parameters);
    gdiplus.GdipDisposeImage(bitmap);
  }
  gdiplus.GdiplusShutdown(token);
  if (place.file.empty()) return false;  // nothing was saved

  const bool placed = [&] {
    if (status != 0) return false;
    if (!if_taken) {
      return kernel32.MoveFileExW(place.file.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) !=
             FALSE;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists,
    // so a file another program put there meanwhile is never replaced.
    for (std::filesystem::path next = path;;) {
      if (kernel32.MoveFileExW(place.file.c_str(), next.c_str(), 0)) return true;
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
      next = if_taken(next);
    }
  }();
  if (!placed) kernel32.DeleteFileW(place.file.c_str());  // whatever the encoder left of it
  if (!place.folder.empty()) kernel32.RemoveDirectoryW(place.folder.c_str());
  return placed;
}

}  // namespace quenfold
