#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/lock.hpp"

namespace fs = std::filesystem;

namespace {

class Lock : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lock-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const char* t = std::getenv("TMPDIR");
    had_ = t != nullptr;
    saved_ = t ? t : "";
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(Lock, TempDirFallsBackToTmp) {
  EXPECT_EQ(app::tempDir(), dir_.string());
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(app::tempDir(), "/tmp");
  EXPECT_EQ(app::InstanceLock("zephal-assistant").path(), "/tmp/zephal-assistant.lock");
  unsetenv("TMPDIR");
  EXPECT_EQ(app::tempDir(), "/tmp");
  setenv("TMPDIR", (dir_.string() + "/").c_str(), 1);
  EXPECT_EQ(app::InstanceLock("x").path(), (dir_ / "x.lock").string());
}

TEST_F(Lock, TakeReleaseAndContention) {
  app::InstanceLock lock("zephal-assistant");
  std::string err;
  ASSERT_EQ(lock.take(err), app::InstanceLock::TakeResult::Taken) << err;
  struct stat st {};
  ASSERT_EQ(stat(lock.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Record locks are per process: another process must be refused while we hold it.
  const pid_t child = fork();
  if (child == 0) {
    app::InstanceLock other("zephal-assistant");
    std::string e;
    _exit(other.take(e) == app::InstanceLock::TakeResult::HeldElsewhere ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(lock.release(), "");
  EXPECT_FALSE(fs::exists(lock.path()));
}

TEST_F(Lock, LeftoverFileDoesNotBlock) {
  const auto path = dir_ / "zephal-assistant.lock";
  { std::ofstream(path) << "old"; }
  app::InstanceLock lock("zephal-assistant");
  std::string err;
  EXPECT_EQ(lock.take(err), app::InstanceLock::TakeResult::Taken) << err;
}

TEST_F(Lock, UnopenableFileReportsPath) {
  setenv("TMPDIR", (dir_ / "missing" / "deeper").c_str(), 1);
  app::InstanceLock lock("zephal-assistant");
  std::string err;
  EXPECT_EQ(lock.take(err), app::InstanceLock::TakeResult::OpenFailed);
  EXPECT_EQ(err, "open " + (dir_ / "missing/deeper/zephal-assistant.lock").string() +
                     ": no such file or directory");
}

TEST_F(Lock, ReleaseReportsRemoveFailure) {
  app::InstanceLock lock("zephal-assistant");
  std::string err;
  ASSERT_EQ(lock.take(err), app::InstanceLock::TakeResult::Taken);
  fs::remove(lock.path());
  EXPECT_EQ(lock.release(), "failed to remove the lock file: remove " + lock.path() +
                                ": no such file or directory");
}

}  // namespace
