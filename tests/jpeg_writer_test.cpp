#include "base/jpeg_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace quenfold {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A photo-like picture: smooth gradients with noise, so that the quality
// visibly changes the size.
Picture NoisyPicture(int width, int height, unsigned seed = 1) {
  auto bitmap = std::make_shared<MemoryBitmap>(width, height);
  std::mt19937 random(seed);
  std::uint8_t* p = bitmap->mutable_data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 4) {
      p[0] = static_cast<std::uint8_t>(x + random() % 32);
      p[1] = static_cast<std::uint8_t>(y + random() % 32);
      p[2] = static_cast<std::uint8_t>((x + y) / 2);
      p[3] = 0;
    }
  }
  return Picture(std::move(bitmap));
}

struct Decoded {
  bool ok = false;
  int width = 0, height = 0;
};

// A file counts as whole when the decoder reads every scanline without error.
Decoded Decode(const fs::path& path) {
  const std::vector<unsigned char> jpeg = ReadFile(path);
  Decoded d;
  if (jpeg.empty()) return d;
  tjhandle h = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling,
                          &colorspace) == 0) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(d.width * d.height * 3));
    d.ok = tjDecompress2(h, jpeg.data(), jpeg.size(), pixels.data(), d.width, 0, d.height, TJPF_RGB,
                         TJFLAG_STOPONWARNING) == 0;
  }
  tjDestroy(h);
  return d;
}

class JpegWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quenfold-writer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<fs::path> Entries() const {
    return {fs::directory_iterator(dir_), fs::directory_iterator()};
  }
  fs::path dir_;
};

TEST_F(JpegWriterTest, WritesAWholeJpegOfThePicturesSize) {
  const fs::path path = dir_ / "shot.jpg";
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(321, 123), path, 80));
  const Decoded d = Decode(path);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.width, 321);
  EXPECT_EQ(d.height, 123);
  EXPECT_EQ(Entries(), std::vector<fs::path>{path});  // nothing left beside it
}

TEST_F(JpegWriterTest, QualityReachesTheEncoder) {
  const Picture picture = NoisyPicture(200, 150);
  ASSERT_TRUE(WriteJpegFile(picture, dir_ / "q1.jpg", 1));
  ASSERT_TRUE(WriteJpegFile(picture, dir_ / "q100.jpg", 100));
  EXPECT_TRUE(Decode(dir_ / "q1.jpg").ok);
  EXPECT_TRUE(Decode(dir_ / "q100.jpg").ok);
  EXPECT_LT(fs::file_size(dir_ / "q1.jpg") * 4, fs::file_size(dir_ / "q100.jpg"));
  // The writer passes the quality on unchecked: values off the scale still
  // give a whole file, as 1 and 100 do.
  ASSERT_TRUE(WriteJpegFile(picture, dir_ / "q0.jpg", 0));
  ASSERT_TRUE(WriteJpegFile(picture, dir_ / "q255.jpg", 255));
  EXPECT_EQ(fs::file_size(dir_ / "q0.jpg"), fs::file_size(dir_ / "q1.jpg"));
  EXPECT_EQ(fs::file_size(dir_ / "q255.jpg"), fs::file_size(dir_ / "q100.jpg"));
}

TEST_F(JpegWriterTest, ReplacesAnExistingFile) {
  const fs::path path = dir_ / "shot.jpg";
  std::ofstream(path) << "not a picture";
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(64, 48), path, 80));
  const Decoded d = Decode(path);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.width, 64);
}

// Fixed fault: shots were written with the umask's mode (644 under the usual
// 022), readable by every account on the machine.
TEST_F(JpegWriterTest, EveryShotIsTheUsersAlone) {
  const mode_t umask = ::umask(0);
  const fs::path path = dir_ / "shot.jpg";
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(16, 16), path, 80));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Replacing one the user opened up, and a second shot of its second.
  fs::permissions(path, fs::perms::all);
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(16, 16), path, 80));
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(16, 16), path, 80,
                            [](const fs::path& p) { return p.parent_path() / "shot (2).jpg"; }));
  ::umask(umask);
  for (const fs::path& shot : {path, dir_ / "shot (2).jpg"}) {
    EXPECT_EQ(fs::status(shot).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << shot;
  }
}

TEST_F(JpegWriterTest, FailuresAnswerFalseAndLeaveNoFile) {
  const struct {
    const char* what;
    Picture picture;
    fs::path path;
  } cases[] = {
      {"folder missing", NoisyPicture(8, 8), dir_ / "missing" / "shot.jpg"},
      {"folder is a file", NoisyPicture(8, 8), dir_ / "file" / "shot.jpg"},
      {"name is a folder", NoisyPicture(8, 8), dir_ / "folder"},
      {"no bitmap", Picture(), dir_ / "empty.jpg"},
  };
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory(dir_ / "folder");
  for (const auto& c : cases) EXPECT_FALSE(WriteJpegFile(c.picture, c.path, 80)) << c.what;
  EXPECT_EQ(Entries().size(), 2u);  // just the fixtures
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

// Two copies of the program writing into one folder: a name taken while the
// file was encoded used to be replaced at the final rename.
TEST_F(JpegWriterTest, ANewFileGoesOnToTheNextNameInsteadOfReplacingOne) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "keep";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a file", [](const fs::path& p) { std::ofstream(p) << "earlier shot"; }},
      {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / c.what;
    fs::create_directory(folder);
    c.make(folder / "shot.jpg");
    std::vector<fs::path> tried;
    const NextName next = [&](const fs::path& taken) {
      tried.push_back(taken);
      return folder / ("shot (" + std::to_string(tried.size() + 1) + ").jpg");
    };
    ASSERT_TRUE(WriteJpegFile(NoisyPicture(32, 32), folder / "shot.jpg", 80, next)) << c.what;
    EXPECT_EQ(tried, std::vector<fs::path>{folder / "shot.jpg"}) << c.what;
    EXPECT_TRUE(Decode(folder / "shot (2).jpg").ok) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << c.what;
  }
  EXPECT_EQ(ReadFile(outside), std::vector<unsigned char>({'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(ReadFile(dir_ / "a file" / "shot.jpg").size(), 12u);
}

// Whether the process has a file in `folder` open with bytes written to it:
// the shot's file, named or not (an unnamed one's link reads "FOLDER/#N
// (deleted)").
bool WritingIn(pid_t pid, const fs::path& folder) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(fd.path(), unreadable);
    struct stat info {};
    if (!unreadable && target.parent_path() == folder && ::stat(fd.path().c_str(), &info) == 0 &&
        info.st_size > 0) {
      return true;
    }
  }
  return false;
}

// A shot killed midway used to leave its half-written file in images_cam.
// The kill comes once the write has begun, however long a loaded machine
// takes to get there.
TEST_F(JpegWriterTest, AWriteKilledMidwayLeavesNothingInTheFolder) {
  const Picture big = NoisyPicture(6000, 6000);
  for (const bool replacing : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const NextName next = [](const fs::path& p) { return p.parent_path() / "other.jpg"; };
      WriteJpegFile(big, dir_ / "shot.jpg", 100, replacing ? NextName() : next);
      ::_exit(0);
    }
    const fs::path folder = fs::canonical(dir_);
    int status = 0;
    pid_t ended = 0;
    while (!WritingIn(child, folder) && (ended = ::waitpid(child, &status, WNOHANG)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the write ended before it could be killed";
    EXPECT_EQ(Entries(), std::vector<fs::path>{});
  }
}

TEST_F(JpegWriterTest, WritesUnderChineseNamesWithBlanks) {
  const fs::path folder = dir_ / fs::path(u8"图像 文件夹");
  fs::create_directory(folder);
  const fs::path path = folder / fs::path(u8"2014年11月22日_9时05分09秒 下午.jpg");
  ASSERT_TRUE(WriteJpegFile(NoisyPicture(16, 16), path, 80));
  EXPECT_TRUE(Decode(path).ok);
}

}  // namespace
}  // namespace quenfold
