// The ScreenCast restore token's file, on real files in a folder of the
// test's own: what counts as a token when read back, what is ignored, how it
// is replaced, and what a state folder that cannot be written leaves. The
// tests may run as root, which file modes do not stop: an unwritable folder
// is a file standing where the folder should be, or a read-only mount in a
// mount namespace of the test's own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/qt_screencast_token.h"

namespace quenfold {
namespace {

namespace fs = std::filesystem;

const std::string kUuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

RestoreTokenStore StoreIn(const fs::path& file, const fs::path& former = {}) {
  RestoreTokenStore store;
  store.file = file;
  store.former = former;
  return store;
}

class RestoreTokenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "quenfold-token-XXXXXX").native();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
    file_ = root_ / "state" / "quenfold" / "screencast-token";
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  fs::path file_;
};

TEST(RestoreTokenFile, FollowsTheStateFolderRules) {
  struct Case {
    const char* xdg_state_home;
    const char* home;
    const char* file;
  };
  const Case cases[] = {
      {"/st", "/h", "/st/quenfold/screencast-token"},
      {nullptr, "/h", "/h/.local/state/quenfold/screencast-token"},
      {"", "/h", "/h/.local/state/quenfold/screencast-token"},
      {"relative/state", "/h", "/h/.local/state/quenfold/screencast-token"},
      // Bytes that are no UTF-8 stay as they are.
      {"/st\xff\xfe", "/h", "/st\xff\xfe/quenfold/screencast-token"},
      {nullptr, "relative", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RestoreTokenFile(c.xdg_state_home, c.home).native(), c.file)
        << (c.xdg_state_home ? c.xdg_state_home : "(unset)");
  }
  EXPECT_EQ(RestoreTokenFile("/st", "/h", "cn.quenfold.Quenfold").native(),
            "/st/quenfold/screencast-token.cn.quenfold.Quenfold");
}

TEST_F(RestoreTokenFolder, ReadsOnlyWhatCanBeAToken) {
  struct Case {
    std::string bytes;
    std::string token;
  };
  const Case cases[] = {
      {kUuid + "\n", kUuid},
      {kUuid, kUuid},
      {std::string(256, 'a'), std::string(256, 'a')},
      {"", ""},
      {"\n", ""},
      {kUuid + "\n\n", ""},
      {"two words\n", ""},
      {"caf\xc3\xa9\n", ""},
      {std::string("ab\0cd", 5), ""},
      {std::string(257, 'a'), ""},
      {std::string(1 << 20, 'a'), ""},
  };
  for (const Case& c : cases) {
    Put(file_, c.bytes);
    EXPECT_EQ(ReadRestoreTokenFile(file_), c.token) << c.bytes.substr(0, 40);
  }
}

TEST_F(RestoreTokenFolder, IgnoresWhatIsNoFile) {
  EXPECT_EQ(ReadRestoreTokenFile(file_), "");  // nothing there
  const fs::path other = root_ / "other";
  Put(other, kUuid);
  fs::create_directories(file_.parent_path());
  fs::create_symlink(other, file_);
  EXPECT_EQ(ReadRestoreTokenFile(file_), "");
  fs::remove(file_);
  // A pipe nobody writes would hold the program forever.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(ReadRestoreTokenFile(file_), "");
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_EQ(ReadRestoreTokenFile(file_), "");
}

TEST_F(RestoreTokenFolder, WritesTheTokenAloneWithTheStateFoldersModes) {
  ASSERT_TRUE(WriteRestoreTokenFile(file_, kUuid));
  EXPECT_EQ(Get(file_), kUuid + "\n");
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file_.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file_.parent_path().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(Names(), std::vector<std::string>{"screencast-token"});
}

TEST_F(RestoreTokenFolder, ReplacesWhateverStoodThere) {
  Put(file_, "garbage that is no token\n");
  ASSERT_TRUE(WriteRestoreTokenFile(file_, kUuid));
  EXPECT_EQ(ReadRestoreTokenFile(file_), kUuid);
  // A link is replaced, what it points at left alone.
  const fs::path other = root_ / "other";
  Put(other, "the user's");
  fs::remove(file_);
  fs::create_symlink(other, file_);
  ASSERT_TRUE(WriteRestoreTokenFile(file_, "second"));
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_EQ(ReadRestoreTokenFile(file_), "second");
  EXPECT_EQ(Get(other), "the user's");
  EXPECT_EQ(Names(), std::vector<std::string>{"screencast-token"});
}

TEST_F(RestoreTokenFolder, WritesNothingWhereItCannot) {
  EXPECT_FALSE(WriteRestoreTokenFile(file_, "two words"));
  EXPECT_FALSE(fs::exists(root_ / "state"));
  EXPECT_FALSE(WriteRestoreTokenFile({}, kUuid));
  // A folder in the file's place stays, and no temporary file is left.
  fs::create_directories(file_);
  EXPECT_FALSE(WriteRestoreTokenFile(file_, kUuid));
  EXPECT_EQ(Names(), std::vector<std::string>{"screencast-token"});
  // A file where the state folder should be.
  fs::remove_all(root_ / "state");
  Put(root_ / "state", "");
  EXPECT_FALSE(WriteRestoreTokenFile(file_, kUuid));
  EXPECT_TRUE(fs::is_regular_file(root_ / "state"));
}

TEST_F(RestoreTokenFolder, TheStoreHandsOverTheNewestTokenOfTheRun) {
  Put(file_, kUuid + "\n");
  RestoreTokenStore store = StoreIn(file_);
  EXPECT_EQ(TokenToRestore(store), kUuid);
  KeepRestoreToken(store, "second");
  EXPECT_EQ(TokenToRestore(store), "second");
  EXPECT_EQ(ReadRestoreTokenFile(file_), "second");
  // Answered without a token: nothing left that the desktop would honour.
  KeepRestoreToken(store, "");
  EXPECT_FALSE(fs::exists(file_));
  // The user stopped sharing or said no: neither this run nor the next hands
  // the earlier yes over.
  KeepRestoreToken(store, "third");
  ForgetRestoreToken(store);
  EXPECT_EQ(TokenToRestore(store), "");
  RestoreTokenStore next_run = StoreIn(file_);
  EXPECT_EQ(TokenToRestore(next_run), "");
}

// Fixed fault: a no given where the file could not be removed was lost, and
// the next run shared the screen unasked on the yes before it.
TEST_F(RestoreTokenFolder, ANoStandsWhereTheFileCannotBeRemoved) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of our own (needs root)";
  }
  const fs::path folder = file_.parent_path();
  auto bind = [](const fs::path& path, bool read_only) {
    ASSERT_EQ(::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    if (read_only) {
      ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                0);
    }
  };
  struct Case {
    const char* name;
    std::function<void()> pin;  // makes the file impossible to remove
    bool emptied;
  };
  const Case cases[] = {
      // A mount point cannot be removed, but it can be written.
      {"the file a mount point", [&] { bind(file_, false); }, true},
      {"the folder read-only", [&] { bind(folder, true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(file_, kUuid + "\n");
    RestoreTokenStore store = StoreIn(file_);
    ASSERT_EQ(TokenToRestore(store), kUuid);
    c.pin();
    ForgetRestoreToken(store);
    EXPECT_EQ(TokenToRestore(store), "");
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(Get(file_).empty(), c.emptied);
    RestoreTokenStore next_run = StoreIn(file_);
    EXPECT_EQ(TokenToRestore(next_run), "");
    ASSERT_EQ(::umount2(c.emptied ? file_.c_str() : folder.c_str(), 0), 0);
  }
}

// The desktop honours a token only for the app id it gave it to, and answers
// one it honoured with the same token. A program that gains an id (added to
// the menu) hands over the file of the releases that kept one token for
// every id; it goes only where it was this id's.
TEST_F(RestoreTokenFolder, AnIdsFileTakesOverTheFormerFileOnlyWhereItWasTheIds) {
  const fs::path id_file = file_.parent_path() / "screencast-token.cn.quenfold.Quenfold";
  struct Case {
    const char* name;
    std::function<void(RestoreTokenStore&)> answer;
    bool former_stays;
    std::string id_token;
  };
  const Case cases[] = {
      {"honoured: the same token comes back",
       [](RestoreTokenStore& store) { KeepRestoreToken(store, kUuid); }, false, kUuid},
      // Another id's yes: the desktop asked, and the other id keeps its own.
      {"asked: a new token comes back",
       [](RestoreTokenStore& store) { KeepRestoreToken(store, "second"); }, true, "second"},
      {"asked and refused", [](RestoreTokenStore& store) { ForgetRestoreToken(store); }, true, ""},
      // Honoured, then stopped: no yes may be left to hand over again.
      {"honoured, then a no",
       [](RestoreTokenStore& store) {
         KeepRestoreToken(store, kUuid);
         ForgetRestoreToken(store);
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(id_file);
    Put(file_, kUuid + "\n");
    RestoreTokenStore store = StoreIn(id_file, file_);
    EXPECT_EQ(TokenToRestore(store), kUuid);
    c.answer(store);
    EXPECT_EQ(fs::exists(file_), c.former_stays);
    EXPECT_EQ(ReadRestoreTokenFile(id_file), c.id_token);
  }
  // An id's own file is the one read, even where it holds nothing usable.
  Put(file_, kUuid + "\n");
  Put(id_file, "");
  RestoreTokenStore store = StoreIn(id_file, file_);
  EXPECT_EQ(TokenToRestore(store), "");
  KeepRestoreToken(store, kUuid);
  EXPECT_EQ(ReadRestoreTokenFile(file_), kUuid);
}

TEST_F(RestoreTokenFolder, AStateFolderThatCannotBeWrittenLeavesTheTokenToTheRun) {
  Put(root_ / "state", "");
  RestoreTokenStore store = StoreIn(file_);
  EXPECT_EQ(TokenToRestore(store), "");
  KeepRestoreToken(store, kUuid);
  EXPECT_EQ(TokenToRestore(store), kUuid);
  EXPECT_TRUE(fs::is_regular_file(root_ / "state"));
}

}  // namespace
}  // namespace quenfold
