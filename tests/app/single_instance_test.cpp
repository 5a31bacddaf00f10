// The POSIX lock file in the working directory: created for this user, held by one copy at a
// time, and refused when it is a symbolic link, no regular file or another user's.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "app/single_instance.h"
#include "tests/support/test_process.h"

namespace ortanvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ScratchDir;

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uid_t NobodyUid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? nobody->pw_uid : 65534;
}

struct LockCase {
  const char* label;
  // Prepares Ortanvel.lock (and whatever beside it) in the directory.
  std::function<void(const fs::path& dir)> setup;
  const char* refusal;  // nullptr: the lock is taken
  bool needs_root = false;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.label; }

const LockCase kCases[] = {
    {"MissingFileIsCreated", [](const fs::path&) {}, nullptr},
    {"OwnRegularFileIsUsed",
     [](const fs::path& dir) {
       WriteFile(dir / "Ortanvel.lock", "left by an earlier run");
       fs::permissions(dir / "Ortanvel.lock", fs::perms::owner_read | fs::perms::owner_write);
     },
     nullptr},
    // Whoever can open the file can flock it.
    {"OwnFileReadableByOthers",
     [](const fs::path& dir) {
       WriteFile(dir / "Ortanvel.lock", "");
       fs::permissions(dir / "Ortanvel.lock", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
     },
     "is open to other users (mode 0644)"},
    {"SymbolicLinkToAFile",
     [](const fs::path& dir) {
       WriteFile(dir / "target", "precious");
       fs::create_symlink(dir / "target", dir / "Ortanvel.lock");
     },
     "is a symbolic link"},
    {"DanglingSymbolicLink",
     [](const fs::path& dir) { fs::create_symlink(dir / "target", dir / "Ortanvel.lock"); },
     "is a symbolic link"},
    {"Fifo",
     [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "Ortanvel.lock").c_str(), 0600), 0); },
     "is not a regular file"},
    {"Directory", [](const fs::path& dir) { fs::create_directory(dir / "Ortanvel.lock"); },
     "is not a regular file"},
    {"OtherUsersFile",
     [](const fs::path& dir) {
       WriteFile(dir / "Ortanvel.lock", "");
       ASSERT_EQ(::chown((dir / "Ortanvel.lock").c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
     },
     "belongs to user", true},
    {"OtherUsersFileReadableByAll",
     [](const fs::path& dir) {
       WriteFile(dir / "Ortanvel.lock", "");
       fs::permissions(dir / "Ortanvel.lock", fs::perms::all);
       ASSERT_EQ(::chown((dir / "Ortanvel.lock").c_str(), NobodyUid(), static_cast<gid_t>(-1)), 0);
     },
     "belongs to user", true},
};

class LockFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockFile, TakenOrRefused) {
  const LockCase& c = GetParam();
  if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  ScratchDir dir;
  c.setup(dir.path());
  const fs::path lock = dir / "Ortanvel.lock";

  if (c.refusal == nullptr) {
    auto held = AcquireLockFile(dir.path().string());
    ASSERT_NE(held, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0077, 0u) << "readable or writable by others";
    // A second copy in the same directory ends at once; once the first ends, it may run.
    EXPECT_EQ(AcquireLockFile(dir.path().string()), nullptr);
    held.reset();
    EXPECT_NE(AcquireLockFile(dir.path().string()), nullptr);
    return;
  }
  try {
    AcquireLockFile(dir.path().string());
    FAIL() << "the lock file was used";
  } catch (const SingleInstanceRefused& refused) {
    EXPECT_THAT(refused.what(), HasSubstr(lock.string() + " " + c.refusal));
    EXPECT_THAT(refused.what(), HasSubstr("no run"));
  }
  // Nothing was created or changed through the link.
  if (fs::is_symlink(lock)) {
    if (fs::exists(dir / "target")) {
      EXPECT_EQ(ReadFile(dir / "target"), "precious");
    } else {
      EXPECT_FALSE(fs::exists(dir / "target"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFile, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.label); });

// The lock belongs to the directory: copies in two directories do not exclude each other.
TEST(LockFileDirectories, EachWorkingDirectoryHasItsOwn) {
  ScratchDir first;
  ScratchDir second;
  const auto a = AcquireLockFile(first.path().string());
  const auto b = AcquireLockFile(second.path().string());
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
}

}  // namespace
}  // namespace ortanvel
