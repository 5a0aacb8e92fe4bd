#include "run/menu_read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "image/image_file.h"
#include "support/test_support.h"

namespace {

// The file descriptors this process holds open.
int OpenFiles() { return EntriesIn("/proc/self/fd"); }

// The files of `folder` this process holds open. Counted by what each
// descriptor leads to, not by the number of descriptors: a sanitizer opens
// and closes a pipe of its own as a thread ends.
int OpenFilesIn(const std::string& folder) {
  const std::filesystem::path canonical = std::filesystem::canonical(folder);
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target =
        std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.parent_path() == canonical) ++count;
  }
  return count;
}

// Drops `path` from the page cache, as if the drive had not been read since
// it was written; false when it stays there (as on a tmpfs).
bool DropFromPageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // Asked with mincore, which reads nothing in (a read that must not wait
  // still starts reading the file ahead).
  bool cached = true;
  void* start = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
  if (start != MAP_FAILED) {
    unsigned char resident = 1;
    if (mincore(start, 1, &resident) == 0) cached = (resident & 1) != 0;
    munmap(start, 1);
  }
  close(fd);
  return !cached;
}

// Whether the system tells if the first byte of the non-empty file at `path`
// is in the page cache (qemu's user mode does not): where it cannot, every
// run is a cold one.
bool PageCacheCanBeAsked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  unsigned char first;
  iovec buffer = {&first, 1};
  const bool asked = preadv2(fd, &buffer, 1, 0, RWF_NOWAIT) == 1;
  close(fd);
  return asked;
}

// A menu of 60 records in a fresh GAMES folder: every third a game whose
// image exists and holds its own name, every third a game whose image is
// missing, every third a separator; record 30 is cut short by a line break.
// With the parameter true the images are not in the page cache, as in a
// cold run, where the reading ahead is done by a helper thread.
class MenuReadAheadTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::filesystem::create_directory(dir_.File("GAMES"));
    std::string menu;
    for (int i = 0; i < 60; ++i) {
      const std::string rom = "G" + std::to_string(i);
      if (i == 30) {
        menu += "short\n";
      } else if (i % 3 == 0) {
        menu += MenuRecord("Game", rom);
        const std::string image = dir_.Write("GAMES/" + rom + ".BIN", rom);
        if (GetParam() && !DropFromPageCache(image)) {
          GTEST_SKIP() << "files written here stay in the page cache";
        }
      } else if (i % 3 == 1) {
        menu += MenuRecord("Missing", rom);
      } else {
        menu += MenuRecord("Separator", "--------");
      }
    }
    menuFile_ = std::fopen(dir_.Write("MENU.QZ7", menu).c_str(), "r");
    ASSERT_NE(menuFile_, nullptr);
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.File(""));
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    if (menuFile_ != nullptr) std::fclose(menuFile_);
  }

  ScratchDir dir_;
  FILE* menuFile_ = nullptr;
  std::filesystem::path home_;
};

TEST_P(MenuReadAheadTest, HandsOutRecordsAndImagesInMenuOrder) {
  const int openBefore = OpenFiles();
  {
    ImageFolder images;
    MenuReadAhead records(menuFile_, images);
    for (int i = 0; i < 60; ++i) {
      const char* record = records.Next();
      ASSERT_NE(record, nullptr) << i;
      const int image = records.TakeImage();
      if (i == 30) {
        EXPECT_STREQ(record, "short\n");
        EXPECT_EQ(image, ImageFile::NO_IMAGE);
        continue;
      }
      EXPECT_EQ(std::string(record).substr(40, 8).find(i % 3 == 2 ? "-" : "G"),
                0u)
          << i;
      if (i % 3 == 0) {
        ASSERT_NE(image, ImageFile::NO_IMAGE) << i;
        char contents[8] = "";
        const ssize_t length = read(image, contents, sizeof(contents));
        close(image);
        EXPECT_EQ(std::string(contents, length > 0 ? length : 0),
                  "G" + std::to_string(i));
      } else {
        EXPECT_EQ(image, ImageFile::NO_IMAGE) << i;
      }
      // No image is open beyond the window read ahead: those of the next
      // DEPTH records that have one (the reading ahead goes on meanwhile,
      // so fewer may be open yet).
      int ahead = 0;
      for (int j = i + 1; j <= i + MenuReadAhead::DEPTH && j < 60; ++j) {
        if (j != 30 && j % 3 == 0) ++ahead;
      }
      EXPECT_LE(OpenFilesIn("GAMES"), ahead) << i;
    }
    EXPECT_EQ(records.Next(), nullptr);
  }
  EXPECT_EQ(OpenFiles(), openBefore);
}

TEST_P(MenuReadAheadTest, ImagesNotTakenAreClosed) {
  const int openBefore = OpenFiles();
  {
    ImageFolder images;
    MenuReadAhead records(menuFile_, images);
    // Stopped early, as a request to stop does: nothing taken.
    for (int i = 0; i < 10; ++i) ASSERT_NE(records.Next(), nullptr);
  }
  EXPECT_EQ(OpenFiles(), openBefore);
}

// Where the helpers read images into memory (as on Windows), each game's
// image is handed out read, in menu order, within a budget of a few bytes
// that lets hardly two images be held ahead, or of one byte, which holds
// none: the image the run waits for is always read, with eight helpers or a
// lone one. Bounded: a run that waits for ever is stopped, and fails.
std::chrono::steady_clock::time_point giveUpAt;
bool TimeIsUp() { return std::chrono::steady_clock::now() > giveUpAt; }

TEST_P(MenuReadAheadTest, ImagesReadIntoMemoryComeInMenuOrderWithinTheBudget) {
  const int openBefore = OpenFiles();
  // A lone helper that waits for memory is woken by the run alone.
  for (const int threads : {1, MenuReadAhead::THREADS})
    for (const size_t budget : {size_t{8}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << threads << " helpers");
      giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      ASSERT_EQ(std::fseek(menuFile_, 0, SEEK_SET), 0);
      ImageFolder images;
      MenuReadAhead records(menuFile_, images, TimeIsUp, budget, threads);
      for (int i = 0; i < 60; ++i) {
        ASSERT_NE(records.Next(), nullptr) << budget << " " << i;
        const unsigned char* data = nullptr;
        size_t size = 0;
        const ImageFile::Result result =
            records.ReadImage(ImageFile::ChangeCheck::AFTER_READ, &data, &size);
        if (i != 30 && i % 3 == 0) {
          ASSERT_EQ(result, ImageFile::Result::OK) << budget << " " << i;
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size),
                    "G" + std::to_string(i));
        } else {
          EXPECT_EQ(result, ImageFile::Result::NOT_OPENED)
              << budget << " " << i;
        }
        // The run lingers, so that the helpers get ahead of it and wait
        // for memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(records.Next(), nullptr);
    }
  EXPECT_EQ(OpenFiles(), openBefore);
}

// An image folder that tells how many opens were in flight at once. An open
// on a helper thread is held until another one joins it (for at most a
// second, and only until one such wait was in vain), so that opens made at
// once show as such however fast the drive answers.
class OverlapWatchingFolder : public ImageFolder {
 public:
  int Open(const char* path) noexcept override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inFlight_;
    most_ = std::max(most_, inFlight_);
    joined_.notify_all();
    if (std::this_thread::get_id() != run_ && !gaveUp_ &&
        !joined_.wait_for(lock, std::chrono::seconds(1),
                          [this] { return inFlight_ >= 2; })) {
      gaveUp_ = true;
    }
    lock.unlock();
    const int image = ImageFolder::Open(path);
    lock.lock();
    --inFlight_;
    return image;
  }
  int MostInFlight() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return most_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable joined_;
  const std::thread::id run_ = std::this_thread::get_id();
  int inFlight_ = 0;
  int most_ = 0;
  bool gaveUp_ = false;
};

// A warm run opens each image in its own turn, one at a time; a cold run
// has its helpers open several at once, as a share with a round trip per
// open needs to be kept busy.
TEST_P(MenuReadAheadTest, OpensSeveralImagesAtOnceOnlyWhenCold) {
  if (!GetParam() && !PageCacheCanBeAsked(dir_.File("GAMES/G0.BIN"))) {
    GTEST_SKIP() << "the page cache cannot be asked here: no run is warm";
  }
  if (GetParam() && MenuReadAhead::THREADS == 0) {
    GTEST_SKIP() << "built without helpers";
  }
  int most = 0;
  {
    OverlapWatchingFolder images;
    MenuReadAhead records(menuFile_, images);
    while (records.Next() != nullptr) ImageFile::Close(records.TakeImage());
    most = images.MostInFlight();
  }
  if (GetParam()) {
    EXPECT_GE(most, 2);
  } else {
    EXPECT_EQ(most, 1);
  }
}

// An image folder whose first open of `shortAt` fails for want of file
// descriptors, as when the process has used them all up.
class ShortOfFilesOnceFolder : public ImageFolder {
 public:
  explicit ShortOfFilesOnceFolder(const char* romFile) {
    FormPath(romFile, shortAt_);
  }
  int Open(const char* path) noexcept override {
    if (std::strcmp(path, shortAt_) == 0 && !failed_.exchange(true)) {
      errno = EMFILE;
      return ImageFile::NO_IMAGE;
    }
    return ImageFolder::Open(path);
  }

 private:
  char shortAt_[IMAGE_PATH_SIZE];
  std::atomic<bool> failed_{false};
};

// An image that could not be opened ahead for want of file descriptors is
// opened again in its turn, as is every image after it: no game goes
// missing for a shortage that passes.
TEST_P(MenuReadAheadTest,
       AnImageNotOpenedAheadForWantOfFilesIsOpenedInItsTurn) {
  ShortOfFilesOnceFolder images("G9");
  MenuReadAhead records(menuFile_, images);
  for (int i = 0; i < 60; ++i) {
    ASSERT_NE(records.Next(), nullptr) << i;
    const int image = records.TakeImage();
    if (i != 30 && i % 3 == 0) {
      EXPECT_NE(image, ImageFile::NO_IMAGE) << i;
    }
    ImageFile::Close(image);
  }
}

// Lays out in `dir` a menu of `games` game records, the image of each named
// `prefix` and its number and holding its name, those from `coldFrom` on
// dropped from the page cache. Returns the menu open to be read, or null
// when the images stay in the page cache.
FILE* LayOutGames(ScratchDir& dir, const std::string& prefix, int games,
                  int coldFrom) {
  std::filesystem::create_directory(dir.File("GAMES"));
  std::string menu;
  for (int i = 0; i < games; ++i) {
    const std::string rom = prefix + std::to_string(i);
    menu += MenuRecord("Game", rom);
    const std::string image = dir.Write("GAMES/" + rom + ".BIN", rom);
    if (i >= coldFrom && !DropFromPageCache(image)) return nullptr;
  }
  return std::fopen(dir.Write("MENU.QZ7", menu).c_str(), "r");
}

// Where the helpers read images into memory, the memory of each image
// handed out is given back, so that they go on reading ahead: with a
// budget of a few images more than the window read ahead, a menu twice as
// long and a run that pauses at every record, every image of the window read
// ahead is read, and its file closed, long before the run comes to it.
// Images of 2 to 4 bytes (M0, M1, ...), each held in one byte more; cold, so
// that the helpers read ahead.
TEST(MenuReadAheadMemoryTest, MemoryOfImagesHandedOutIsGivenBack) {
  if (MenuReadAhead::THREADS == 0) GTEST_SKIP() << "built without helpers";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr int GAMES = 2 * MenuReadAhead::DEPTH + 10;
  static_assert(GAMES <= 1000, "names of at most 4 bytes");
  FILE* menuFile = LayOutGames(dir, "M", GAMES, 0);
  if (menuFile == nullptr) {
    GTEST_SKIP() << "files written here stay in the page cache";
  }
  {
    const InFolder in(dir.File(""));
    ImageFolder images;
    MenuReadAhead records(menuFile, images, nullptr,
                          (MenuReadAhead::DEPTH + 4) * 5);
    for (int i = 0; i < GAMES; ++i) {
      ASSERT_NE(records.Next(), nullptr) << i;
      const unsigned char* data = nullptr;
      size_t size = 0;
      ASSERT_EQ(
          records.ReadImage(ImageFile::ChangeCheck::AFTER_READ, &data, &size),
          ImageFile::Result::OK)
          << i;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size),
                "M" + std::to_string(i));
      // Every image opened ahead is soon read and closed (bounded: one
      // that waits for memory that never comes stays open), though more
      // may be opened meanwhile.
      const auto giveUp =
          std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool noneOpen = false;
      while (!(noneOpen = OpenFilesIn("GAMES") == 0) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(noneOpen) << i;
    }
    EXPECT_EQ(records.Next(), nullptr);
  }
  std::fclose(menuFile);
}

// A run started again after a stop finds its first images in the page
// cache and the rest not: it reads ahead on helpers from the first cold
// image on, opening several at once, as a cold run does.
TEST(MenuReadAheadRestartTest, AColdImageAfterAWarmStartStartsTheHelpers) {
  if (MenuReadAhead::THREADS == 0) GTEST_SKIP() << "built without helpers";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  constexpr int CACHED = MenuReadAhead::DEPTH + 24;
  constexpr int GAMES = CACHED + 80;
  FILE* menuFile = LayOutGames(dir, "R", GAMES, CACHED);
  if (menuFile == nullptr) {
    GTEST_SKIP() << "files written here stay in the page cache";
  }
  if (!PageCacheCanBeAsked(dir.File("GAMES/R0.BIN"))) {
    std::fclose(menuFile);
    GTEST_SKIP() << "the page cache cannot be asked here";
  }
  int most = 0;
  bool warmAtFirst = false;
  bool warmAtLast = true;
  {
    const InFolder in(dir.File(""));
    OverlapWatchingFolder images;
    MenuReadAhead records(menuFile, images);
    for (int i = 0; i < GAMES; ++i) {
      ASSERT_NE(records.Next(), nullptr) << i;
      ImageFile::Close(records.TakeImage());
      if (i == CACHED - MenuReadAhead::DEPTH - 2) {
        warmAtFirst = records.FromPageCache();
      }
    }
    warmAtLast = records.FromPageCache();
    most = images.MostInFlight();
  }
  std::fclose(menuFile);
  EXPECT_TRUE(warmAtFirst);
  EXPECT_FALSE(warmAtLast);
  EXPECT_GE(most, 2);
}

// The threads this process runs.
int Threads() { return EntriesIn("/proc/self/task"); }

TEST(MenuReadAheadWarmTest, EmptyImagesLeaveAWarmRunOnOneThread) {
  // Every image just written, so in the page cache; every other one empty.
  // Records without an image (a divider, a game whose image is missing)
  // tell nothing of the cache, first or later in the menu.
  const struct {
    const char* what;
    int dividerAt;  // -1: none
    int missingAt;
  } cases[] = {
      {"games only", -1, -1},
      {"a divider first", 0, 3},
      {"a missing image first", 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::filesystem::create_directory(dir.File("GAMES"));
    std::string menu;
    for (int i = 0; i < 40; ++i) {
      const std::string rom = "G" + std::to_string(i);
      if (i == c.dividerAt) {
        menu += MenuRecord("Divider", "--------");
        continue;
      }
      menu += MenuRecord("Game", rom);
      if (i != c.missingAt)
        dir.Write("GAMES/" + rom + ".BIN", i % 2 ? rom : "");
    }
    if (!PageCacheCanBeAsked(dir.File("GAMES/G1.BIN"))) {
      GTEST_SKIP() << "the page cache cannot be asked here";
    }
    FILE* menuFile = std::fopen(dir.Write("MENU.QZ7", menu).c_str(), "r");
    ASSERT_NE(menuFile, nullptr);
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir.File(""));
    const int threadsBefore = Threads();
    {
      ImageFolder images;
      MenuReadAhead records(menuFile, images);
      for (int i = 0; i < 40; ++i) {
        ASSERT_NE(records.Next(), nullptr) << i;
        ImageFile::Close(records.TakeImage());
        EXPECT_EQ(Threads(), threadsBefore) << i;
      }
    }
    std::filesystem::current_path(home);
    std::fclose(menuFile);
  }
}

INSTANTIATE_TEST_SUITE_P(WarmAndCold, MenuReadAheadTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cold" : "Warm";
                         });

}  // namespace
