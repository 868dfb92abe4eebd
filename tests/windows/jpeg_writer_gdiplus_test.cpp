// The GDI+ JPEG writer: the calls it makes and the records it hands over, seen
// through a recording table, and real files from real screen bitmaps under
// the system's own GDI+.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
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
#include "platform/win32/win32_gdiplus.h"

namespace quenfold {
namespace {

using gdiplus::Calls;
using gdiplus::EncoderParameters;
using gdiplus::Guid;
using gdiplus::StartupInput;
using gdiplus::Status;

// --- The recording table.

constexpr std::uintptr_t kToken = 0x7001;
void* const kGdiplusBitmap = reinterpret_cast<void*>(0x6001);

struct Recorder {
  std::vector<std::string> calls;
  Status startup_status = 0;
  Status bitmap_status = 0;
  Status save_status = 0;
  // What each move or folder made answers, in order (its result and the
  // last error it leaves); a call past the end succeeds.
  struct Outcome {
    std::int32_t result;
    DWORD error;
  };
  std::vector<Outcome> move_outcomes;
  std::vector<Outcome> folder_outcomes;
  // What the writer handed over.
  StartupInput startup_input{};
  const void* startup_output = reinterpret_cast<const void*>(1);
  void* hbitmap = nullptr;
  void* palette = reinterpret_cast<void*>(1);
  void* saved_image = nullptr;
  std::wstring saved_path;
  Guid encoder{};
  EncoderParameters parameters{};
  std::uint32_t quality_at_save = 0xFFFFFFFF;
  void* disposed = nullptr;
  std::uintptr_t shutdown_token = 0;
  struct Move {
    std::wstring from, to;
    std::uint32_t flags;
  };
  std::vector<Move> moves;
  std::wstring deleted;
  std::vector<std::wstring> folders;  // every folder the writer tried to make
  std::wstring removed_folder;
};
Recorder* g_recorder = nullptr;

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

Status QUENFOLD_STDCALL FakeStartup(std::uintptr_t* token, const StartupInput* input,
                                    void* output) {
  g_recorder->calls.push_back("startup");
  g_recorder->startup_input = *input;
  g_recorder->startup_output = output;
  *token = kToken;
  return g_recorder->startup_status;
}
Status QUENFOLD_STDCALL FakeCreateBitmap(void* hbitmap, void* palette, void** bitmap) {
  g_recorder->calls.push_back("bitmap");
  g_recorder->hbitmap = hbitmap;
  g_recorder->palette = palette;
  if (g_recorder->bitmap_status == 0) *bitmap = kGdiplusBitmap;
  return g_recorder->bitmap_status;
}
// Makes a distinct identifier from each text: its first eight digits.
std::int32_t QUENFOLD_STDCALL FakeClsid(const wchar_t* text, Guid* clsid) {
  g_recorder->calls.push_back("clsid " + Narrow(text));
  *clsid = Guid{};
  clsid->data1 = static_cast<std::uint32_t>(std::wcstoul(text + 1, nullptr, 16));
  return 0;
}
Status QUENFOLD_STDCALL FakeSave(void* image, const wchar_t* path, const Guid* encoder,
                                 const EncoderParameters* parameters) {
  g_recorder->calls.push_back("save");
  g_recorder->saved_image = image;
  g_recorder->saved_path = path;
  g_recorder->encoder = *encoder;
  g_recorder->parameters = *parameters;
  g_recorder->quality_at_save = *static_cast<const std::uint32_t*>(parameters->parameter[0].value);
  return g_recorder->save_status;
}
Status QUENFOLD_STDCALL FakeDispose(void* image) {
  g_recorder->calls.push_back("dispose");
  g_recorder->disposed = image;
  return 0;
}
void QUENFOLD_STDCALL FakeShutdown(std::uintptr_t token) {
  g_recorder->calls.push_back("shutdown");
  g_recorder->shutdown_token = token;
}
std::int32_t QUENFOLD_STDCALL FakeMove(const wchar_t* from, const wchar_t* to,
                                       std::uint32_t flags) {
  g_recorder->calls.push_back("move");
  const std::size_t index = g_recorder->moves.size();
  g_recorder->moves.push_back({from, to, flags});
  if (index >= g_recorder->move_outcomes.size()) return 1;
  SetLastError(g_recorder->move_outcomes[index].error);
  return g_recorder->move_outcomes[index].result;
}
std::int32_t QUENFOLD_STDCALL FakeDelete(const wchar_t* path) {
  g_recorder->calls.push_back("delete");
  g_recorder->deleted = path;
  return 1;
}
std::int32_t QUENFOLD_STDCALL FakeCreateHiddenFolder(const wchar_t* path) {
  g_recorder->calls.push_back("folder");
  const std::size_t index = g_recorder->folders.size();
  g_recorder->folders.push_back(path);
  if (index >= g_recorder->folder_outcomes.size()) return 1;
  SetLastError(g_recorder->folder_outcomes[index].error);
  return g_recorder->folder_outcomes[index].result;
}
std::int32_t QUENFOLD_STDCALL FakeRemoveFolder(const wchar_t* path) {
  g_recorder->calls.push_back("rmdir");
  g_recorder->removed_folder = path;
  return 1;
}

class FakeBitmap final : public Bitmap {
 public:
  int width() const override { return 4; }
  int height() const override { return 3; }
  std::uintptr_t handle() const override { return 0xBEE0; }
};

class RecordedWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gdiplus::ActiveCalls();
    gdiplus::ActiveCalls() = Calls{FakeStartup,     FakeCreateBitmap, FakeClsid,
                                   FakeSave,        FakeDispose,      FakeShutdown,
                                   FakeMove,        FakeDelete,       FakeCreateHiddenFolder,
                                   FakeRemoveFolder};
    g_recorder = &recorder_;
  }
  void TearDown() override {
    gdiplus::ActiveCalls() = saved_;
    g_recorder = nullptr;
  }
  bool Write(const Picture& picture, std::uint8_t quality) {
    return WriteJpegFile(picture, path_, quality);
  }

  Calls saved_{};
  Recorder recorder_;
  Picture picture_{std::make_shared<FakeBitmap>()};
  std::filesystem::path path_{L"C:\\捕捉 图像\\2024-3-5_9_07_05.jpg"};
};

const std::string kEncoderCall = "clsid {557CF401-1A04-11D3-9A73-0000F81EF32E}";
const std::string kQualityCall = "clsid {1D5BE4B5-FA4A-452D-9CDD-5DB35105E7EB}";

TEST_F(RecordedWriter, CallsInOrderAndAnswersTrueWhenTheSaveSucceeds) {
  ASSERT_TRUE(Write(picture_, 80));
  const std::vector<std::string> expected = {"startup", "bitmap", kEncoderCall, kQualityCall,
                                             "folder",  "save",   "dispose",    "shutdown",
                                             "move",    "rmdir"};
  EXPECT_EQ(recorder_.calls, expected);
}

TEST_F(RecordedWriter, HandsOverTheRecordsAsDesigned) {
  ASSERT_TRUE(Write(picture_, 80));
  EXPECT_EQ(recorder_.startup_input.version, 1u);
  EXPECT_EQ(recorder_.startup_input.debug_event_callback, nullptr);
  EXPECT_EQ(recorder_.startup_input.suppress_background_thread, 0);
  EXPECT_EQ(recorder_.startup_input.suppress_external_codecs, 0);
  EXPECT_EQ(recorder_.startup_output, nullptr);
  EXPECT_EQ(recorder_.hbitmap, reinterpret_cast<void*>(0xBEE0));
  EXPECT_EQ(recorder_.palette, nullptr);
  EXPECT_EQ(recorder_.saved_image, kGdiplusBitmap);
  EXPECT_EQ(recorder_.encoder.data1, 0x557CF401u);
  EXPECT_EQ(recorder_.parameters.count, 1u);
  EXPECT_EQ(recorder_.parameters.parameter[0].guid.data1, 0x1D5BE4B5u);
  EXPECT_EQ(recorder_.parameters.parameter[0].number_of_values, 1u);
  EXPECT_EQ(recorder_.parameters.parameter[0].type, 4u);
  EXPECT_EQ(recorder_.disposed, kGdiplusBitmap);
  EXPECT_EQ(recorder_.shutdown_token, kToken);
  // The encoder writes in a hidden folder beside the target; the whole file
  // is then moved over it, and the folder goes.
  const std::wstring target = path_.native();
  EXPECT_EQ(recorder_.folders, std::vector<std::wstring>{target + L".part"});
  EXPECT_EQ(recorder_.saved_path, target + L".part\\shot.jpg");
  ASSERT_EQ(recorder_.moves.size(), 1u);
  EXPECT_EQ(recorder_.moves[0].from, target + L".part\\shot.jpg");
  EXPECT_EQ(recorder_.moves[0].to, target);
  EXPECT_EQ(recorder_.moves[0].flags, static_cast<std::uint32_t>(MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(recorder_.removed_folder, target + L".part");
}

TEST_F(RecordedWriter, PassesTheQualityOnUnchecked) {
  for (const int quality : {0, 1, 80, 100, 255}) {
    recorder_ = Recorder{};
    ASSERT_TRUE(Write(picture_, static_cast<std::uint8_t>(quality)));
    EXPECT_EQ(recorder_.quality_at_save, static_cast<std::uint32_t>(quality));
  }
}

TEST_F(RecordedWriter, FailuresStopWhereTheyHappen) {
  struct Case {
    const char* name;
    Status startup, bitmap, save;
    std::int32_t move;
    bool with_bitmap;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"startup fails: no other call", 1, 0, 0, 1, true, {"startup"}},
      {"bitmap fails: shut down, nothing saved",
       0,
       2,
       0,
       1,
       true,
       {"startup", "bitmap", "shutdown"}},
      {"no bitmap in the picture", 0, 2, 0, 1, false, {"startup", "bitmap", "shutdown"}},
      {"save fails: disposed, shut down, partial file removed",
       0,
       0,
       7,
       1,
       true,
       {"startup", "bitmap", kEncoderCall, kQualityCall, "folder", "save", "dispose", "shutdown",
        "delete", "rmdir"}},
      {"the finished file cannot be put in place",
       0,
       0,
       0,
       0,
       true,
       {"startup", "bitmap", kEncoderCall, kQualityCall, "folder", "save", "dispose", "shutdown",
        "move", "delete", "rmdir"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.startup_status = c.startup;
    recorder_.bitmap_status = c.bitmap;
    recorder_.save_status = c.save;
    if (c.move == 0) recorder_.move_outcomes = {{0, ERROR_ACCESS_DENIED}};
    EXPECT_FALSE(Write(c.with_bitmap ? picture_ : Picture(), 80));
    EXPECT_EQ(recorder_.calls, c.calls);
    if (!c.with_bitmap) {
      EXPECT_EQ(recorder_.hbitmap, nullptr);
    }
  }
}

TEST_F(RecordedWriter, WritesInAHiddenFolderOfItsOwnBesideTheTarget) {
  const std::wstring target = path_.native();
  // A target whose folder in between would pass the usual path limit.
  const std::wstring deep = L"C:\\" + std::wstring(MAX_PATH - 20, L'd') + L"\\2024-3-5_9_07_05.jpg";
  struct Case {
    const char* name;
    std::wstring target;
    std::vector<Recorder::Outcome> outcomes;
    std::vector<std::wstring> folders;  // tried in this order
    std::wstring written;
    std::wstring removed;
  };
  const Case cases[] = {
      {"the folder is made",
       target,
       {},
       {target + L".part"},
       target + L".part\\shot.jpg",
       target + L".part"},
      {"names left by killed shots: the next free one",
       target,
       {{0, ERROR_ALREADY_EXISTS}, {0, ERROR_ALREADY_EXISTS}},
       {target + L".part", target + L".2.part", target + L".3.part"},
       target + L".3.part\\shot.jpg",
       target + L".3.part"},
      {"no folder can be made there: the file beside the target rather than no shot",
       target,
       {{0, ERROR_ACCESS_DENIED}},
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
    EXPECT_EQ(recorder_.saved_path, c.written);
    ASSERT_EQ(recorder_.moves.size(), 1u);
    EXPECT_EQ(recorder_.moves[0].from, c.written);
    EXPECT_EQ(recorder_.moves[0].to, c.target);
    EXPECT_EQ(recorder_.removed_folder, c.removed);
  }
}

// The next free name in the capture cycle's way: "<stem> (n).jpg".
std::filesystem::path Numbered(const std::filesystem::path& path, int n) {
  return path.parent_path() / (path.stem().native() + L" (" + std::to_wstring(n) + L").jpg");
}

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
       {{0, ERROR_ALREADY_EXISTS}, {0, ERROR_FILE_EXISTS}},
       true,
       3},
      {"the move fails otherwise: no next name, the partial file removed",
       {{0, ERROR_ACCESS_DENIED}},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.move_outcomes = c.outcomes;
    std::vector<std::filesystem::path> asked;
    const NextName next = [&](const std::filesystem::path& taken) {
      asked.push_back(taken);
      return Numbered(path_, static_cast<int>(asked.size()) + 1);
    };
    EXPECT_EQ(WriteJpegFile(picture_, path_, 80, next), c.written);
    const std::wstring partial = path_.native() + L".part\\shot.jpg";
    ASSERT_EQ(recorder_.moves.size(), static_cast<std::size_t>(c.names_tried));
    for (int i = 0; i < c.names_tried; ++i) {
      const Recorder::Move& move = recorder_.moves[static_cast<std::size_t>(i)];
      EXPECT_EQ(move.from, partial);
      EXPECT_EQ(move.to, i == 0 ? path_.native() : Numbered(path_, i + 1).native());
      EXPECT_EQ(move.flags, 0u) << "a move that may replace a file";
    }
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(c.written ? c.names_tried - 1 : 0));
    EXPECT_EQ(recorder_.deleted, c.written ? L"" : partial);
  }
}

// --- Real GDI+ on real screen bitmaps.

class ScreenBitmap final : public Bitmap {
 public:
  ScreenBitmap() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, width_, height_);
    HGDIOBJ old = SelectObject(memory, bitmap_);
    BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
  ~ScreenBitmap() override { DeleteObject(bitmap_); }
  int width() const override { return width_; }
  int height() const override { return height_; }
  std::uintptr_t handle() const override { return reinterpret_cast<std::uintptr_t>(bitmap_); }

 private:
  HBITMAP bitmap_;
  int width_, height_;
};

std::vector<unsigned char> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using JpegInfo = quenfold::testing::JpegHeader;
JpegInfo Inspect(const std::vector<unsigned char>& d) {
  return quenfold::testing::ReadJpegHeader(d);
}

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
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "a hidden shot";
    // Nothing of the shot's writing is left, hidden or not.
    for (const Entry& entry : Entries(folder_)) {
      EXPECT_TRUE(std::filesystem::path(entry.name).extension() == L".jpg" &&
                  (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          << "left behind: " << Utf8(entry.name);
    }
  }

  std::filesystem::path folder_;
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
  std::ofstream(path, std::ios::binary) << "not a picture, and longer than nothing";
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80));
  ExpectScreenJpeg(path);
}

TEST_F(RealWriter, WithANextNameAnExistingFileIsKept) {
  const auto path = folder_ / L"capture.jpg";
  const std::string mine = "not a picture, and longer than nothing";
  std::ofstream(path, std::ios::binary) << mine;
  int asked = 0;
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
gdiplus::Calls g_real_calls;
std::filesystem::path g_watched_folder;
struct AtSave {
  std::wstring path;
  bool written = false;
  std::vector<Entry> entries;
};
AtSave g_at_save;

// Looks at the folder once the encoder is done and before the file takes its
// name: what a shot killed at that moment leaves behind.
Status QUENFOLD_STDCALL SaveAndLook(void* image, const wchar_t* path, const Guid* encoder,
                                    const EncoderParameters* parameters) {
  const Status status = g_real_calls.save_image_to_file(image, path, encoder, parameters);
  g_at_save = {path, GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES,
               Entries(g_watched_folder)};
  return status;
}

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
  g_real_calls = gdiplus::ActiveCalls();
  g_watched_folder = folder_;
  gdiplus::ActiveCalls().save_image_to_file = SaveAndLook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_NE(g_at_save.path, path.native());
    const std::vector<std::string> before =
        c.file_at_the_name ? std::vector<std::string>{Utf8(path.filename().native())}
                           : std::vector<std::string>{};
    EXPECT_EQ(Visible(g_at_save.entries), before)
        << "a shot being written shows in the folder: one killed now would stay there";
    ExpectScreenJpeg(path);
    EXPECT_EQ(Entries(folder_).size(), 1u);
  }
  gdiplus::ActiveCalls() = g_real_calls;
}

TEST_F(RealWriter, WhatAKilledShotLeftDoesNotStopTheNextOfThatName) {
  const auto path = folder_ / L"capture.jpg";
  const auto left = folder_ / L"capture.jpg.part";
  std::filesystem::create_directory(left);
  SetFileAttributesW(left.c_str(), FILE_ATTRIBUTE_HIDDEN);
  std::ofstream(left / L"shot.jpg", std::ios::binary) << "half a shot";
  ASSERT_TRUE(WriteJpegFile(picture_, path, 80));
  const JpegInfo info = Inspect(ReadAll(path));
  EXPECT_TRUE(info.whole);
  EXPECT_EQ(info.width, screen_->width());
  const std::vector<unsigned char> kept = ReadAll(left / L"shot.jpg");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "half a shot") << "another's file touched";
  EXPECT_EQ(Entries(folder_).size(), 2u);
}

// Wherever anything under the folder holds written bytes.
bool SomethingWritten(const std::filesystem::path& folder) {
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
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const std::wstring saving_name = L"quenfold-saving-" + tag;
  const std::wstring saved_name = L"quenfold-saved-" + tag;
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
  const DWORD woke = WaitForMultipleObjects(2, started, FALSE, 120000);
  // Killed once the encoder has written something, or once it is done at the latest.
  for (int i = 0; woke == WAIT_OBJECT_0 && i < 120000; ++i) {
    if (SomethingWritten(folder_) || WaitForSingleObject(saved, 0) == WAIT_OBJECT_0) break;
    Sleep(1);
  }
  TerminateProcess(process.hProcess, 99);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(saving);
  CloseHandle(saved);
  ASSERT_EQ(woke, WAIT_OBJECT_0) << "the encoder never started; the helper ended with " << code;
  EXPECT_EQ(Visible(Entries(folder_)), std::vector<std::string>{})
      << "a shot killed while written left a file in sight";
  EXPECT_FALSE(std::filesystem::exists(folder_ / L"shot.jpg"));
}

TEST_F(RealWriter, FailsInAMissingFolderAndLeavesNoFile) {
  const auto path = folder_ / L"missing" / L"capture.jpg";
  EXPECT_FALSE(WriteJpegFile(picture_, path, 80));
  EXPECT_FALSE(std::filesystem::exists(folder_ / L"missing"));
}

TEST_F(RealWriter, FailsForAPictureWithoutBitmap) {
  const auto path = folder_ / L"empty.jpg";
  EXPECT_FALSE(WriteJpegFile(Picture(), path, 80));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RealWriter, EachCallStandsAlone) {
  EXPECT_FALSE(WriteJpegFile(picture_, folder_ / L"missing" / L"a.jpg", 80));
  for (const wchar_t* name : {L"b.jpg", L"c.jpg"}) {
    ASSERT_TRUE(WriteJpegFile(picture_, folder_ / name, 50));
    ExpectScreenJpeg(folder_ / name);
  }
}

}  // namespace
}  // namespace quenfold
