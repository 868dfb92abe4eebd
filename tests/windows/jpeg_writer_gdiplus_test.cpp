// The GDI+ JPEG writer: the calls it makes and the records it hands over, seen
// through the table of loaded functions with recording entries, and real files
// from real screen bitmaps under the system's own GDI+.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../tools/jpeg_header.h"
#include "base/jpeg_writer.h"
#include "base/runtime_error.h"
#include "platform/win32/win32_bitmap.h"
#include "platform/win32/win32_gdiplus.h"
#include "platform/win32/win32_system_library.h"

namespace quenfold {
namespace {

using gdiplus::EncoderParameters;
using gdiplus::Image;
using gdiplus::StartupInput;
using gdiplus::Status;
using win32::SystemFunctions;

// The encoder and its quality parameter as GDI+ documents them.
constexpr GUID kJpegEncoder = {
    0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr GUID kQuality = {
    0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};

// --- The recording table.

constexpr ULONG_PTR kToken = 0x7001;
// A made-up pointer that is never dereferenced: the bitmap fakes hand it out on success, and the
// tests expect the same value back at save and dispose.
Image* const kGdiplusBitmap = reinterpret_cast<Image*>(0x6001);
// The handle FakeGdiBitmap reports; FakeFromHbitmap records what arrives so a test can compare it
// with this value.
HBITMAP const kHbitmap = reinterpret_cast<HBITMAP>(0xBEE0);

// One Recorder per test, reached by the fakes through g_recorder; loops reset it with Recorder{}
// before each case so calls and outcomes from one case never leak into the next.
struct Recorder {
  std::vector<std::string> calls;
  // The status each GDI+ fake returns; 0 lets the writer go on, any other value makes that step
  // fail, as the failure cases set it.
  Status startup_status = 0;
  Status bitmap_status = 0;
  Status save_status = 0;
  // What each move answers, in order (its result and the last error it
  // leaves); a move past the end succeeds.
  struct Outcome {
    BOOL result;
    DWORD error;
  };
  std::vector<Outcome> move_outcomes;
  // What each folder made answers, in order; one past the end is made.
  std::vector<NTSTATUS> folder_outcomes;
  // What the writer handed over.
  StartupInput startup_input{};
  // Starts non-null, like palette below, so that a recorded null shows the writer really passed
  // null rather than the fake never running.
  const void* startup_output = reinterpret_cast<const void*>(1);
  HBITMAP hbitmap = nullptr;
  HPALETTE palette = reinterpret_cast<HPALETTE>(1);
  struct Scan0 {
    INT width, height, stride, format;
    const BYTE* data;
  } scan0{};
  Image* saved_image = nullptr;
  std::wstring saved_path;
  GUID encoder{};
  EncoderParameters parameters{};
  // Stays 0xFFFFFFFF unless FakeSave ran, so a quality of 0 is told apart from no save at all.
  ULONG quality_at_save = 0xFFFFFFFF;
  Image* disposed = nullptr;
  ULONG_PTR shutdown_token = 0;
  struct Move {
    std::wstring from, to;
    DWORD flags;
  };
  std::vector<Move> moves;
  std::wstring deleted;
  // Every folder the writer tried to make: its path (the parent it was made
  // in and its name), and whether it was to be hidden from the start.
  std::vector<std::wstring> folders;
  // Starts true and is ANDed with each attempt, so one folder made without the hidden, create-new
  // and directory options turns it false for good.
  bool every_folder_hidden = true;
  std::wstring removed_folder;
};
// Null outside RecordedWriter's SetUp and TearDown; the fakes dereference it without a check, so
// they must only be installed while it points at a live Recorder.
Recorder* g_recorder = nullptr;

// Hands out kToken even when startup_status reports failure; the tests check the token only on
// runs that succeed.
Status WINAPI FakeStartup(ULONG_PTR* token, const StartupInput* input, void* output) {
  g_recorder->calls.push_back("startup");
  g_recorder->startup_input = *input;
  g_recorder->startup_output = output;
  *token = kToken;
  return g_recorder->startup_status;
}
Status WINAPI FakeFromHbitmap(HBITMAP hbitmap, HPALETTE palette, Image** bitmap) {
  g_recorder->calls.push_back("bitmap");
  g_recorder->hbitmap = hbitmap;
  g_recorder->palette = palette;
  // Writes the out pointer only on success, so a failing bitmap step leaves the writer's variable
  // as it was.
  if (g_recorder->bitmap_status == 0) *bitmap = kGdiplusBitmap;
  return g_recorder->bitmap_status;
}
Status WINAPI FakeFromScan0(INT width, INT height, INT stride, INT format, BYTE* data,
                            Image** bitmap) {
  g_recorder->calls.push_back("pixels");
  g_recorder->scan0 = {width, height, stride, format, data};
  if (g_recorder->bitmap_status == 0) *bitmap = kGdiplusBitmap;
  return g_recorder->bitmap_status;
}
Status WINAPI FakeSave(Image* image, const WCHAR* path, const CLSID* encoder,
                       const EncoderParameters* parameters) {
  g_recorder->calls.push_back("save");
  g_recorder->saved_image = image;
  g_recorder->saved_path = path;
  g_recorder->encoder = *encoder;
  g_recorder->parameters = *parameters;
  // The value pointer inside parameters points into the writer's memory, so the quality is read
  // here during the call rather than from the copied parameters later.
  g_recorder->quality_at_save = *static_cast<const ULONG*>(parameters->parameter[0].value);
  return g_recorder->save_status;
}
Status WINAPI FakeDispose(Image* image) {
  g_recorder->calls.push_back("dispose");
  g_recorder->disposed = image;
  return 0;
}
void WINAPI FakeShutdown(ULONG_PTR token) {
  g_recorder->calls.push_back("shutdown");
  g_recorder->shutdown_token = token;
}
BOOL WINAPI FakeMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  g_recorder->calls.push_back("move");
  // The count of earlier moves, so move_outcomes[0] answers the first move; with two outcomes set,
  // a third move falls past the end and returns TRUE.
  const std::size_t index = g_recorder->moves.size();
  g_recorder->moves.push_back({from, to, flags});
  if (index >= g_recorder->move_outcomes.size()) return TRUE;
  // Set before returning so the writer's GetLastError sees the chosen code, which is how it tells
  // a taken name from another failure.
  SetLastError(g_recorder->move_outcomes[index].error);
  return g_recorder->move_outcomes[index].result;
}
BOOL WINAPI FakeDelete(LPCWSTR path) {
  g_recorder->calls.push_back("delete");
  g_recorder->deleted = path;
  return TRUE;
}
// The folder's parent as the writer opened it, by its full name.
std::wstring PathOf(HANDLE folder) {
  // The API returns the length without the terminator on success, but the size it needs when the
  // buffer is too small and 0 on failure; only a length under 1024 is kept, and anything else
  // gives an empty string.
  wchar_t path[1024] = {};
  const DWORD length = GetFinalPathNameByHandleW(folder, path, 1024, FILE_NAME_NORMALIZED);
  std::wstring text(path, length < 1024 ? length : 0);
  if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
  return text;
}
NTSTATUS WINAPI FakeCreateFile(HANDLE* file, ACCESS_MASK, OBJECT_ATTRIBUTES* attributes,
                               IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG file_attributes, ULONG,
                               ULONG disposition, ULONG options, void*, ULONG) {
  g_recorder->calls.push_back("folder");
  // The name is relative to RootDirectory; Length counts bytes and the buffer has no terminator,
  // so 20 bytes give 10 characters.
  const UNICODE_STRING& name = *attributes->ObjectName;
  g_recorder->folders.push_back(PathOf(attributes->RootDirectory) + L"\\" +
                                std::wstring(name.Buffer, name.Length / sizeof(wchar_t)));
  // Hidden from the moment it is made, made only if new, and made as a directory: all three must
  // hold for every attempt.
  g_recorder->every_folder_hidden &= (file_attributes & FILE_ATTRIBUTE_HIDDEN) != 0 &&
                                     disposition == FILE_CREATE &&
                                     (options & FILE_DIRECTORY_FILE) != 0;
  // This attempt's place in the list; folder_outcomes answers attempts in order, and an attempt
  // past its end succeeds.
  const std::size_t index = g_recorder->folders.size() - 1;
  if (index < g_recorder->folder_outcomes.size()) return g_recorder->folder_outcomes[index];
  *file = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // a handle the writer may close
  return 0;
}
BOOL WINAPI FakeRemoveFolder(LPCWSTR path) {
  g_recorder->calls.push_back("rmdir");
  g_recorder->removed_folder = path;
  return TRUE;
}

// Statuses FakeCreateFile returns through folder_outcomes; the tests expect the writer to try a
// new name after the first and to give up on folders after the second.
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);

// A GDI bitmap as the Windows layer's pictures hold one; GDI never sees it.
class FakeGdiBitmap final : public win32::GdiBitmap {
 public:
  // A fixed 4 by 3; no pixels exist behind kHbitmap, so only the recording fakes may receive this
  // bitmap.
  int width() const override { return 4; }
  int height() const override { return 3; }
  HBITMAP handle() const override { return kHbitmap; }
};

// Compares the GUIDs byte for byte, all sixteen bytes.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The folder the targets are in: a real one, since the writer opens it to
// make its hidden folder there.
std::filesystem::path TestFolder(const wchar_t* name) {
  // The temp folder plus the given name and the process id, so test runs in parallel use separate
  // folders.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::filesystem::path folder =
      std::filesystem::path(temp) / (name + std::to_wstring(GetCurrentProcessId()));
  // Its name as the system gives it back, so that paths compare as text.
  std::filesystem::create_directories(folder);
  HANDLE handle = CreateFileW(folder.c_str(), FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Replaced by the name the system reports for the opened folder, so it matches the writer's
  // paths, which are built the same way through PathOf in FakeCreateFile.
  folder = PathOf(handle);
  CloseHandle(handle);
  return folder;
}

// SetUp copies the whole function table before patching it; TearDown puts that copy back and
// removes the test folder, so real and recorded tests can share one process.
class RecordedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win32::System();
    auto& gdiplus = win32::System().gdiplus;
    gdiplus.GdiplusStartup = FakeStartup;
    gdiplus.GdiplusShutdown = FakeShutdown;
    gdiplus.GdipCreateBitmapFromHBITMAP = FakeFromHbitmap;
    gdiplus.GdipCreateBitmapFromScan0 = FakeFromScan0;
    gdiplus.GdipSaveImageToFile = FakeSave;
    gdiplus.GdipDisposeImage = FakeDispose;
    auto& kernel32 = win32::System().kernel32;
    kernel32.MoveFileExW = FakeMove;
    kernel32.DeleteFileW = FakeDelete;
    kernel32.RemoveDirectoryW = FakeRemoveFolder;
    win32::System().ntdll.NtCreateFile = FakeCreateFile;
    // Set last so that no fake could run before the recorder exists.
    g_recorder = &recorder_;
  }
  void TearDown() override {
    win32::System() = saved_;
    g_recorder = nullptr;
    std::filesystem::remove_all(folder_);
  }
  bool Write(const Picture& picture, std::uint8_t quality) {
    return WriteJpegFile(picture, path_, quality);
  }

  SystemFunctions saved_{};
  Recorder recorder_;
  Picture picture_{std::make_shared<FakeGdiBitmap>()};
  // A folder name with non-ASCII characters and spaces, so the paths the writer builds must carry
  // them through unchanged.
  std::filesystem::path folder_ = TestFolder(L"捕捉 图像 ");
  std::filesystem::path path_ = folder_ / L"2024-3-5_9_07_05.jpg";
};

// Startup comes first, and the folder is made only after the bitmap exists; the move follows
// shutdown, and the hidden folder is removed last.
TEST_F(RecordedWriter, CallsInOrderAndAnswersTrueWhenTheSaveSucceeds) {
  ASSERT_TRUE(Write(picture_, 80));
  const std::vector<std::string> expected = {"startup", "bitmap",   "folder", "save",
                                             "dispose", "shutdown", "move",   "rmdir"};
  EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(RecordedWriter, HandsOverTheRecordsAsDesigned) {
  ASSERT_TRUE(Write(picture_, 80));
  EXPECT_EQ(recorder_.startup_input.version, 1u);
  EXPECT_EQ(recorder_.startup_input.debug_event_callback, nullptr);
  EXPECT_EQ(recorder_.startup_input.suppress_background_thread, 0);
  EXPECT_EQ(recorder_.startup_input.suppress_external_codecs, 0);
  EXPECT_EQ(recorder_.startup_output, nullptr);
  EXPECT_EQ(recorder_.hbitmap, kHbitmap);
  EXPECT_EQ(recorder_.palette, nullptr);
  EXPECT_EQ(recorder_.saved_image, kGdiplusBitmap);
  EXPECT_TRUE(SameGuid(recorder_.encoder, kJpegEncoder)) << "not the JPEG encoder";
  EXPECT_EQ(recorder_.parameters.count, 1u);
  EXPECT_TRUE(SameGuid(recorder_.parameters.parameter[0].guid, kQuality)) << "not the quality";
  EXPECT_EQ(recorder_.parameters.parameter[0].number_of_values, 1u);
  EXPECT_EQ(recorder_.parameters.parameter[0].type, 4u);
  EXPECT_EQ(recorder_.disposed, kGdiplusBitmap);
  EXPECT_EQ(recorder_.shutdown_token, kToken);
  // The encoder writes in a folder beside the target, hidden as it is made;
  // the whole file is then moved over the target, and the folder goes.
  const std::wstring target = path_.native();
  // The hidden folder is the target's full name plus .part, so it sits in the target's own folder.
  EXPECT_EQ(recorder_.folders, std::vector<std::wstring>{target + L".part"});
  EXPECT_TRUE(recorder_.every_folder_hidden);
  EXPECT_EQ(recorder_.saved_path, target + L".part\\shot.jpg");
  ASSERT_EQ(recorder_.moves.size(), 1u);
  EXPECT_EQ(recorder_.moves[0].from, target + L".part\\shot.jpg");
  EXPECT_EQ(recorder_.moves[0].to, target);
  EXPECT_EQ(recorder_.moves[0].flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(recorder_.removed_folder, target + L".part");
}

// A 5 by 3 bitmap in memory goes to the pixel call instead of the HBITMAP one; its stride is 5
// pixels times 4 bytes, which makes 20, and its pixel pointer is passed as is.
TEST_F(RecordedWriter, ABitmapOfPixelsInMemoryGoesToGdiplusAsItsPixels) {
  const auto pixels = std::make_shared<MemoryBitmap>(5, 3);
  ASSERT_TRUE(Write(Picture(pixels), 80));
  const std::vector<std::string> expected = {"startup", "pixels",   "folder", "save",
                                             "dispose", "shutdown", "move",   "rmdir"};
  EXPECT_EQ(recorder_.calls, expected);
  EXPECT_EQ(recorder_.scan0.width, 5);
  EXPECT_EQ(recorder_.scan0.height, 3);
  EXPECT_EQ(recorder_.scan0.stride, 20);
  EXPECT_EQ(recorder_.scan0.format, 0x00022009) << "not 32 bits a pixel B, G, R, unused";
  EXPECT_EQ(recorder_.scan0.data, pixels->pixels().data);
}

// Both ends of the byte range, including 0 and 255, reach the encoder unchanged; the writer
// neither clamps nor rejects them.
TEST_F(RecordedWriter, PassesTheQualityOnUnchecked) {
  for (const int quality : {0, 1, 80, 100, 255}) {
    recorder_ = Recorder{};
    ASSERT_TRUE(Write(picture_, static_cast<std::uint8_t>(quality)));
    EXPECT_EQ(recorder_.quality_at_save, static_cast<ULONG>(quality));
  }
}

// Each case fails one step and lists exactly the calls made, so a missing cleanup or an extra call
// after the failure shows as a different list.
TEST_F(RecordedWriter, FailuresStopWhereTheyHappen) {
  struct Case {
    const char* name;
    Status startup, bitmap, save;
    BOOL move;
    bool with_bitmap;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no bitmap in the picture: no call at all", 0, 0, 0, TRUE, false, {}},
      {"startup fails: no other call", 1, 0, 0, TRUE, true, {"startup"}},
      {"bitmap fails: shut down, nothing saved",
       0,
       2,
       0,
       TRUE,
       true,
       {"startup", "bitmap", "shutdown"}},
      {"save fails: disposed, shut down, partial file removed",
       0,
       0,
       7,
       TRUE,
       true,
       {"startup", "bitmap", "folder", "save", "dispose", "shutdown", "delete", "rmdir"}},
      {"the finished file cannot be put in place",
       0,
       0,
       0,
       FALSE,
       true,
       {"startup", "bitmap", "folder", "save", "dispose", "shutdown", "move", "delete", "rmdir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.startup_status = c.startup;
    recorder_.bitmap_status = c.bitmap;
    recorder_.save_status = c.save;
    // A refused move with access denied; without a NextName the writer makes no other attempt, so
    // it deletes the finished file and removes its folder.
    if (!c.move) recorder_.move_outcomes = {{FALSE, ERROR_ACCESS_DENIED}};
    // Picture() holds no bitmap; the writer answers false before any GDI+ call.
    EXPECT_FALSE(Write(c.with_bitmap ? picture_ : Picture(), 80));
    EXPECT_EQ(recorder_.calls, c.calls);
  }
}

TEST_F(RecordedWriter, WritesInAHiddenFolderOfItsOwnBesideTheTarget) {
  const std::wstring target = path_.native();
  // A target whose folder in between would pass the usual path limit.
  const std::wstring deep = L"C:\\" + std::wstring(MAX_PATH - 20, L'd') + L"\\2024-3-5_9_07_05.jpg";
  // Each case gives the statuses for the folder attempts, the folders expected in order, where the
  // file is written, and which folder is removed afterwards.
  struct Case {
    const char* name;
    std::wstring target;
    std::vector<NTSTATUS> outcomes;
    std::vector<std::wstring> folders;  // tried in this order
    std::wstring written;
    std::wstring removed;
  };
  // With two collisions the names go .part, .2.part, .3.part; after access denied the writer stops
  // trying folders and writes beside the target, removing nothing.
  const Case cases[] = {
      {"the folder is made",
       target,
       {},
       {target + L".part"},
       target + L".part\\shot.jpg",
       target + L".part"},
      {"names left by killed shots: the next free one",
       target,
       {kNameCollision, kNameCollision},
       {target + L".part", target + L".2.part", target + L".3.part"},
       target + L".3.part\\shot.jpg",
       target + L".3.part"},
      {"no folder can be made there: the file beside the target rather than no shot",
       target,
       {kAccessDenied},
       {target + L".part"},
       target + L".part",
       L""},
      {"a folder in between would make the path too long: the file beside the target",
       deep,
       {},
       {},
       deep + L".part",
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.folder_outcomes = c.outcomes;
    ASSERT_TRUE(WriteJpegFile(picture_, c.target, 80));
    EXPECT_EQ(recorder_.folders, c.folders);
    EXPECT_TRUE(recorder_.every_folder_hidden);
    EXPECT_EQ(recorder_.saved_path, c.written);
    ASSERT_EQ(recorder_.moves.size(), 1u);
    EXPECT_EQ(recorder_.moves[0].from, c.written);
    EXPECT_EQ(recorder_.moves[0].to, c.target);
    EXPECT_EQ(recorder_.removed_folder, c.removed);
  }
}

// The next free name in the capture cycle's way: "<stem> (n).jpg".
std::filesystem::path Numbered(const std::filesystem::path& path, int n) {
  // Builds the name in the path's own parent from the stem, always ending in .jpg: capture.jpg
  // with n 2 gives capture (2).jpg.
  return path.parent_path() / (path.stem().native() + L" (" + std::to_wstring(n) + L").jpg");
}

// With a NextName every move has flags 0, so an existing file makes the move fail instead of being
// replaced; the writer then asks for another name.
TEST_F(RecordedWriter, WithANextNameTheFinishedFileNeverReplacesOne) {
  struct Case {
    const char* name;
    std::vector<Recorder::Outcome> outcomes;
    bool written;
    int names_tried;  // the target and the next names after it
  };
  const Case cases[] = {
      {"the name is free", {}, true, 1},
      {"the name and the next are taken: the third",
       {{FALSE, ERROR_ALREADY_EXISTS}, {FALSE, ERROR_FILE_EXISTS}},
       true,
       3},
      {"the move fails otherwise: no next name, the partial file removed",
       {{FALSE, ERROR_ACCESS_DENIED}},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.move_outcomes = c.outcomes;
    std::vector<std::filesystem::path> asked;
    // Records each taken name and answers with the next number; the first call gives (2) and the
    // second (3), which matches the move targets checked below.
    const NextName next = [&](const std::filesystem::path& taken) {
      asked.push_back(taken);
      return Numbered(path_, static_cast<int>(asked.size()) + 1);
    };
    // Both ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS count as a taken name; access denied does
    // not, so NextName is never asked and the partial file is deleted.
    EXPECT_EQ(WriteJpegFile(picture_, path_, 80, next), c.written);
    const std::wstring partial = path_.native() + L".part\\shot.jpg";
    ASSERT_EQ(recorder_.moves.size(), static_cast<std::size_t>(c.names_tried));
    for (int i = 0; i < c.names_tried; ++i) {
      const Recorder::Move& move = recorder_.moves[static_cast<std::size_t>(i)];
      EXPECT_EQ(move.from, partial);
      EXPECT_EQ(move.to, i == 0 ? path_.native() : Numbered(path_, i + 1).native());
      EXPECT_EQ(move.flags, 0u) << "a move that may replace a file";
    }
    // Asked once per taken name: the three-name case asks twice, and a failed write asks never.
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.written ? c.names_tried - 1 : 0));
    EXPECT_EQ(recorder_.deleted, c.written ? L"" : partial);
  }
}

// A missing library and a missing entry point raise different RuntimeError numbers, and in both
// the writer raises before GDI+ startup, so no fake is called.
TEST_F(RecordedWriter, WithoutGdiplusTheSaveRaisesTheMissingLibraryError) {
  struct Case {
    const char* name;
    bool library;
    int error;
  };
  const Case cases[] = {
      {"no gdiplus.dll in the system folder", false, kErrDllLoad},
      {"a gdiplus.dll without the function", true, kErrDllEntryPoint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    auto& gdiplus = win32::System().gdiplus;
    const HMODULE library = gdiplus.library;
    // Library null stands for no library loaded; with the library kept, the null entry alone means
    // the function is absent.
    if (!c.library) gdiplus.library = nullptr;
    gdiplus.GdipSaveImageToFile = nullptr;
    // Stays 0 if Write raises nothing, and the expectation below then fails.
    int raised = 0;
    try {
      Write(picture_, 80);
    } catch (const RuntimeError& error) {
      raised = error.number();
    }
    // Put back before the checks so the next case starts with the library and the recording save
    // in place.
    gdiplus.library = library;
    gdiplus.GdipSaveImageToFile = FakeSave;
    EXPECT_EQ(raised, c.error);
    EXPECT_EQ(recorder_.calls, std::vector<std::string>{}) << "GDI+ called without it";
  }
}

// --- Real GDI+ on real screen bitmaps.

class ScreenBitmap final : public win32::GdiBitmap {
 public:
  // Copies the primary screen into a bitmap compatible with it, of the screen's size in pixels.
  ScreenBitmap() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, width_, height_);
    HGDIOBJ old = SelectObject(memory, bitmap_);
    BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
    // The old object goes back first, so the bitmap is no longer selected into the memory DC when
    // that DC is deleted and the bitmap goes to GDI+.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  ~ScreenBitmap() override { DeleteObject(bitmap_); }
  int width() const override { return width_; }
  int height() const override { return height_; }
  HBITMAP handle() const override { return bitmap_; }

 private:
  HBITMAP bitmap_;
  int width_, height_;
};

// The whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using JpegInfo = quenfold::testing::JpegHeader;
JpegInfo Inspect(const std::vector<unsigned char>& d) {
  return quenfold::testing::ReadJpegHeader(d);
}

// The first call only measures the UTF-8 length in bytes, and the second converts into a string of
// that size; empty input gives an empty string.
std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

struct Entry {
  std::wstring name;
  DWORD attributes;
};

// Every entry of a folder, as the file browser lists them.
std::vector<Entry> Entries(const std::filesystem::path& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") entries.push_back({name, data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

// What a user sees there with hidden items not shown, names in UTF-8.
std::vector<std::string> Visible(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    if ((entry.attributes & FILE_ATTRIBUTE_HIDDEN) == 0) names.push_back(Utf8(entry.name));
  }
  return names;
}

// Each test gets a fresh folder under the temp path, emptied first in case an earlier run left it
// behind, and removed after the test.
class RealWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::filesystem::path(temp) /
              (L"quenfold 写入测试 " + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void ExpectScreenJpeg(const std::filesystem::path& path) {
    const JpegInfo info = Inspect(ReadAll(path));
    EXPECT_TRUE(info.whole);
    EXPECT_EQ(info.width, screen_->width());
    EXPECT_EQ(info.height, screen_->height());
    // The shot must not keep the hidden attribute of the folder it was written in.
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "a hidden shot";
    // Nothing of the shot's writing is left, hidden or not.
    for (const Entry& entry : Entries(folder_)) {
      EXPECT_TRUE(std::filesystem::path(entry.name).extension() == L".jpg" &&
                  (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          << "left behind: " << Utf8(entry.name);
    }
  }

  std::filesystem::path folder_;
  // Declared before picture_, so it is built first and picture_ is constructed from a live bitmap.
  std::shared_ptr<ScreenBitmap> screen_ = std::make_shared<ScreenBitmap>();
  Picture picture_{screen_};
};

TEST_F(RealWriter, WritesAWholeJpegOfTheScreenUnderAChineseName) {
  const auto path = folder_ / L"2024-3-5_9_07_05 截图.jpg";
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80));
  ExpectScreenJpeg(path);
}

TEST_F(RealWriter, ReplacesAnExistingFile) {
  const auto path = folder_ / L"capture.jpg";
  // Without a NextName the finished file replaces whatever is at the target, even a file that is
  // not a picture.
  std::ofstream(path, std::ios::binary) << "not a picture, and longer than nothing";
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80));
  ExpectScreenJpeg(path);
}

TEST_F(RealWriter, WithANextNameAnExistingFileIsKept) {
  const auto path = folder_ / L"capture.jpg";
  const std::string mine = "not a picture, and longer than nothing";
  std::ofstream(path, std::ios::binary) << mine;
  int asked = 0;
  // Asked exactly once, with the target itself, and given capture (2).jpg; the original file must
  // come through untouched.
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80, [&](const std::filesystem::path& taken) {
    EXPECT_EQ(taken, path);
    return Numbered(path, ++asked + 1);
  }));
  EXPECT_EQ(asked, 1);
  const std::vector<unsigned char> kept = ReadAll(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), mine);
  ExpectScreenJpeg(Numbered(path, 2));
}

// The real functions while a test looks on, and what it saw.
SystemFunctions g_real_calls;
std::filesystem::path g_watched_folder;
struct AtSave {
  std::wstring path;
  bool written = false;
  std::vector<Entry> entries;
};
AtSave g_at_save;

// Looks at the folder once the encoder is done and before the file takes its
// name: what a shot killed at that moment leaves behind.
Status WINAPI SaveAndLook(Image* image, const WCHAR* path, const CLSID* encoder,
                          const EncoderParameters* parameters) {
  // The real encoder runs first; the folder is then read after the file exists but before the
  // writer has moved it into place.
  const Status status = g_real_calls.gdiplus.GdipSaveImageToFile(image, path, encoder, parameters);
  g_at_save = {path, GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES,
               Entries(g_watched_folder)};
  return status;
}

// Before the move, only what was there before must be visible: nothing for a new shot, and the
// earlier file for a replacing one.
TEST_F(RealWriter, AShotBeingWrittenIsHiddenAndTheFinishedOneIsNot) {
  struct Case {
    const char* name;
    bool file_at_the_name;
    bool with_next_name;
  };
  const Case cases[] = {
      {"a new shot", false, true},
      {"a shot that replaces a file", true, false},
  };
  const auto path = folder_ / L"2024-3-5_9_07_05 截图.jpg";
  g_real_calls = win32::System();
  g_watched_folder = folder_;
  win32::System().gdiplus.GdipSaveImageToFile = SaveAndLook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so one case's shot cannot count as the next one's
    // earlier file.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    if (c.file_at_the_name) std::ofstream(path, std::ios::binary) << "an earlier shot";
    g_at_save = AtSave{};
    const bool written =
        c.with_next_name
            ? WriteJpegFile(picture_, path, 80,
                            [&](const std::filesystem::path&) { return Numbered(path, 2); })
            : WriteJpegFile(picture_, path, 80);
    EXPECT_TRUE(written);
    EXPECT_TRUE(g_at_save.written);
    // The encoder must write somewhere other than the target name.
    EXPECT_NE(g_at_save.path, path.native());
    const std::vector<std::string> before =
        c.file_at_the_name ? std::vector<std::string>{Utf8(path.filename().native())}
                           : std::vector<std::string>{};
    EXPECT_EQ(Visible(g_at_save.entries), before)
        << "a shot being written shows in the folder: one killed now would stay there";
    ExpectScreenJpeg(path);
    // After the move only the shot remains, so the hidden folder has been removed.
    EXPECT_EQ(Entries(folder_).size(), 1u);
  }
  // RealWriter's TearDown does not restore the table, so this line does; no ASSERT in the loop can
  // skip it.
  win32::System() = g_real_calls;
}

TEST_F(RealWriter, WhatAKilledShotLeftDoesNotStopTheNextOfThatName) {
  const auto path = folder_ / L"capture.jpg";
  const auto left = folder_ / L"capture.jpg.part";
  // A hidden capture.jpg.part holding half a file, as a killed shot leaves it; the writer must
  // take another folder name and leave this one alone.
  std::filesystem::create_directory(left);
  SetFileAttributesW(left.c_str(), FILE_ATTRIBUTE_HIDDEN);
  std::ofstream(left / L"shot.jpg", std::ios::binary) << "half a shot";
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80));
  const JpegInfo info = Inspect(ReadAll(path));
  EXPECT_TRUE(info.whole);
  EXPECT_EQ(info.width, screen_->width());
  const std::vector<unsigned char> kept = ReadAll(left / L"shot.jpg");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "half a shot") << "another's file touched";
  // The leftover folder and the new shot: two entries.
  EXPECT_EQ(Entries(folder_).size(), 2u);
}

// Wherever anything under the folder holds written bytes.
bool SomethingWritten(const std::filesystem::path& folder) {
  // The error_code forms report problems without throwing, so a file vanishing while the helper
  // writes ends the scan quietly; any regular file above zero bytes anywhere below counts.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && it->file_size(error) > 0) return true;
  }
  return false;
}

TEST_F(RealWriter, AShotKilledWhileWrittenLeavesNothingVisible) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path helper =
      std::filesystem::path(std::wstring(self, length)).parent_path() /
      L"windows_interrupted_writer.exe";
  // Both event names carry the process id, so parallel runs do not signal each other.
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const std::wstring saving_name = L"quenfold-saving-" + tag;
  const std::wstring saved_name = L"quenfold-saved-" + tag;
  // Manual-reset and not signalled, so a signal stays set until the test has looked at it.
  HANDLE saving = CreateEventW(nullptr, TRUE, FALSE, saving_name.c_str());
  HANDLE saved = CreateEventW(nullptr, TRUE, FALSE, saved_name.c_str());
  std::wstring command = L"\"" + helper.native() + L"\" \"" + folder_.native() + L"\" " +
                         saving_name + L" " + saved_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  const HANDLE started[] = {saving, process.hProcess};
  // Wakes on the saving event or on the helper ending; if the helper ends first, woke is
  // WAIT_OBJECT_0 + 1, the loop is skipped and the assert below reports its exit code.
  const DWORD woke = WaitForMultipleObjects(2, started, FALSE, 120000);
  // Killed once the encoder has written something, or once it is done at the latest.
  for (int i = 0; woke == WAIT_OBJECT_0 && i < 120000; ++i) {
    if (SomethingWritten(folder_) || WaitForSingleObject(saved, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  TerminateProcess(process.hProcess, 99);
  // Waits until the process is really gone before reading its exit code and looking at the folder.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(saving);
  CloseHandle(saved);
  // Asserted after all handles are closed, so a failing run leaks none.
  ASSERT_EQ(woke, WAIT_OBJECT_0) << "the encoder never started; the helper ended with " << code;
  // Nothing may be visible; a hidden .part folder may stay, as the killed shot left it.
  EXPECT_EQ(Visible(Entries(folder_)), std::vector<std::string>{})
      << "a shot killed while written left a file in sight";
  EXPECT_FALSE(std::filesystem::exists(folder_ / L"shot.jpg"));
}

// The colour the system's own GDI+ decodes at the middle of a JPEG file, as
// 0xRRGGBB; -1 where it cannot be read.
long long DecodedMiddle(const std::filesystem::path& path) {
  using FromFile = Status(WINAPI*)(const WCHAR*, Image**);
  using GetPixel = Status(WINAPI*)(Image*, INT, INT, DWORD*);
  // The two functions are not in the table, so they are looked up in the same loaded library;
  // either one missing gives -1.
  const HMODULE library = win32::System().gdiplus.library;
  const auto from_file = reinterpret_cast<FromFile>(
      reinterpret_cast<void*>(GetProcAddress(library, "GdipCreateBitmapFromFile")));
  const auto get_pixel = reinterpret_cast<GetPixel>(
      reinterpret_cast<void*>(GetProcAddress(library, "GdipBitmapGetPixel")));
  const auto& gdiplus = win32::System().gdiplus;
  if (from_file == nullptr || get_pixel == nullptr) return -1;
  ULONG_PTR token = 0;
  const StartupInput input = {1, nullptr, FALSE, FALSE};
  // Its own startup and shutdown around the read; a failed startup gives -1.
  if (gdiplus.GdiplusStartup(&token, &input, nullptr) != 0) return -1;
  long long colour = -1;
  Image* image = nullptr;
  if (from_file(path.c_str(), &image) == 0) {
    const JpegInfo info = Inspect(ReadAll(path));
    DWORD argb = 0;
    // The centre from the file's header: 64 by 48 reads pixel (32, 24); alpha is masked off to
    // leave 0xRRGGBB.
    if (get_pixel(image, info.width / 2, info.height / 2, &argb) == 0) colour = argb & 0xFFFFFF;
    gdiplus.GdipDisposeImage(image);
  }
  gdiplus.GdiplusShutdown(token);
  return colour;
}

// Every pixel is the same orange with red E0, green 80, blue 20; JPEG is lossy even at quality
// 100, so each channel may be off by up to 8.
TEST_F(RealWriter, WritesABitmapOfPixelsInMemoryInItsColours) {
  const auto pixels = std::make_shared<MemoryBitmap>(64, 48);
  // B, G, R and the unused byte, 0 as in an X server's pixels: an orange.
  for (std::size_t i = 0; i < 64 * 48; ++i) {
    std::memcpy(pixels->mutable_data() + i * 4, "\x20\x80\xE0\x00", 4);
  }
  const auto path = folder_ / L"内存 图像.jpg";
  ASSERT_TRUE(WriteJpegFile(Picture(pixels), path, 100));
  const JpegInfo info = Inspect(ReadAll(path));
  EXPECT_TRUE(info.whole);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  const long long colour = DecodedMiddle(path);
  ASSERT_NE(colour, -1) << "GDI+ reads the file back";
  const auto close_to = [&](int shift, int expected) {
    return std::abs(static_cast<int>((colour >> shift) & 0xFF) - expected) <= 8;
  };
  EXPECT_TRUE(close_to(16, 0xE0) && close_to(8, 0x80) && close_to(0, 0x20))
      << "decoded as " << std::hex << colour;
}

// The writer does not create missing parent folders: it answers false and leaves missing absent.
TEST_F(RealWriter, FailsInAMissingFolderAndLeavesNoFile) {
  const auto path = folder_ / L"missing" / L"capture.jpg";
  EXPECT_FALSE(WriteJpegFile(picture_, path, 80));
  EXPECT_FALSE(std::filesystem::exists(folder_ / L"missing"));
}

// No bitmap means false with no file at the path.
TEST_F(RealWriter, FailsForAPictureWithoutBitmap) {
  const auto path = folder_ / L"empty.jpg";
  EXPECT_FALSE(WriteJpegFile(Picture(), path, 80));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A failed write first, then two successes at quality 50, shows that a failure leaves nothing
// behind that harms later calls.
TEST_F(RealWriter, EachCallStandsAlone) {
  EXPECT_FALSE(WriteJpegFile(picture_, folder_ / L"missing" / L"a.jpg", 80));
  for (const wchar_t* name : {L"b.jpg", L"c.jpg"}) {
    ASSERT_TRUE(WriteJpegFile(picture_, folder_ / name, 50));
    ExpectScreenJpeg(folder_ / name);
  }
}

}  // namespace
}  // namespace quenfold
