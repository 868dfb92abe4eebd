// System libraries come from the system folder only: the flag that says so,
// the full path where an unpatched Windows 7 refuses the flag, and never a
// search elsewhere; and the table of loaded functions finds each function by
// the name it is listed under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_system_library.h"

namespace quenfold::win32 {
namespace {

struct Load {
  std::wstring name;
  DWORD flags;
};

// What the stand-in for LoadLibraryExW knows and saw.
struct Loader {
  bool knows_search_flags = true;
  bool has_library = true;
  std::vector<Load> loads;
};
Loader* g_loader = nullptr;
HMODULE const kLibrary = reinterpret_cast<HMODULE>(0x10000000);

HMODULE WINAPI FakeLoadLibraryEx(LPCWSTR name, HANDLE, DWORD flags) {
  g_loader->loads.push_back({name, flags});
  if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 && !g_loader->knows_search_flags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!g_loader->has_library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return kLibrary;
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

TEST(SystemLibrary, LoadsFromTheSystemFolderOnly) {
  struct Case {
    const char* name;
    bool knows_search_flags, has_library;
    std::vector<Load> loads;
    bool loaded;
  };
  const std::wstring full_path = SystemFolder() + L"\\gdiplus.dll";
  const Case cases[] = {
      {"the system folder by flag",
       true,
       true,
       {{L"gdiplus.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}},
       true},
      {"Windows 7 without KB2533623 refuses the flag: the full path",
       false,
       true,
       {{L"gdiplus.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}, {full_path, LOAD_WITH_ALTERED_SEARCH_PATH}},
       true},
      {"missing from the system folder: no other folder is searched",
       true,
       false,
       {{L"gdiplus.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loader loader;
    loader.knows_search_flags = c.knows_search_flags;
    loader.has_library = c.has_library;
    g_loader = &loader;
    const HMODULE library = LoadSystemLibrary(L"gdiplus.dll", FakeLoadLibraryEx);
    g_loader = nullptr;
    EXPECT_EQ(library, c.loaded ? kLibrary : nullptr);
    ASSERT_EQ(loader.loads.size(), c.loads.size());
    for (std::size_t i = 0; i < c.loads.size(); ++i) {
      EXPECT_EQ(loader.loads[i].name, c.loads[i].name);
      EXPECT_EQ(loader.loads[i].flags, c.loads[i].flags);
    }
  }
}

TEST(SystemLibrary, TheTablesLibrariesAreTheSystemFoldersOwn) {
  const SystemFunctions& system = System();
  const struct {
    const wchar_t* name;
    HMODULE library;
  } libraries[] = {
#define QUENFOLD_LIBRARY_ROW(member, file, list) {file, system.member.library},
      QUENFOLD_SYSTEM_LIBRARIES(QUENFOLD_LIBRARY_ROW)
#undef QUENFOLD_LIBRARY_ROW
  };
  for (const auto& row : libraries) {
    SCOPED_TRACE(::testing::Message() << row.name);
    ASSERT_NE(row.library, nullptr);
    wchar_t path[MAX_PATH];
    std::wstring loaded(path, GetModuleFileNameW(row.library, path, MAX_PATH));
    std::wstring expected = SystemFolder() + L"\\" + row.name;
    CharLowerBuffW(loaded.data(), static_cast<DWORD>(loaded.size()));
    CharLowerBuffW(expected.data(), static_cast<DWORD>(expected.size()));
    EXPECT_EQ(loaded, expected);
  }
}

// A misspelt name in a list leaves its entry null on every system, and the
// program quietly without it. Wine has every function listed.
TEST(SystemLibrary, EveryListedFunctionIsFound) {
  const SystemFunctions& system = System();
  std::vector<std::string> missing;
#define QUENFOLD_CHECK_FUNCTION(type, name, parameters) \
  if (table.name == nullptr) missing.push_back(#name);
#define QUENFOLD_CHECK_LIBRARY(member, file, list) \
  {                                                \
    const auto& table = system.member;             \
    list(QUENFOLD_CHECK_FUNCTION)                  \
  }
  QUENFOLD_SYSTEM_LIBRARIES(QUENFOLD_CHECK_LIBRARY)
#undef QUENFOLD_CHECK_LIBRARY
#undef QUENFOLD_CHECK_FUNCTION
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace quenfold::win32
