// The instance lock, and the socket beside it through which a second start raises the window.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "app/lock.hpp"
#include "app/raise.hpp"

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

// The temporary folder is shared: whatever another user planted under the lock's name is
// refused, named, and left as it was.
TEST_F(Lock, RefusesWhatIsNotOurOwnFile) {
  const auto path = dir_ / "zephal-assistant.lock";
  const auto target = dir_ / "target";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string problem;
  };
  std::vector<Case> cases = {
      {"link to nothing", [&] { fs::create_symlink(target, path); }, " is a symbolic link"},
      {"link to a file", [&] { std::ofstream(target) << "theirs"; fs::create_symlink(target, path); },
       " is a symbolic link"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, " is not a regular file"},
      {"directory", [&] { fs::create_directory(path); }, " is not a regular file"},
  };
  // Only root can give a file away (the suite runs as root in its namespace).
  if (geteuid() == 0)
    cases.push_back({"another user's file",
                     [&] {
                       std::ofstream(path) << "theirs";
                       ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
                     },
                     " belongs to another user (uid 65534)"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    app::InstanceLock lock("zephal-assistant");
    std::string err;
    EXPECT_EQ(lock.take(err), app::InstanceLock::TakeResult::OpenFailed);
    EXPECT_EQ(err, path.string() + c.problem);
    EXPECT_EQ(lock.release(), "");  // nothing was taken, so nothing is removed
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    if (fs::exists(target)) {
      std::ifstream in(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));  // a dangling link makes nothing
    }
    fs::remove_all(path);
    fs::remove_all(target);
  }
}

TEST_F(Lock, ReleaseReportsRemoveFailure) {
  app::InstanceLock lock("zephal-assistant");
  std::string err;
  ASSERT_EQ(lock.take(err), app::InstanceLock::TakeResult::Taken);
  fs::remove(lock.path());
  EXPECT_EQ(lock.release(), "failed to remove the lock file: remove " + lock.path() +
                                ": no such file or directory");
}

TEST(Raise, SocketSitsInADirectoryNamedAfterTheLock) {
  EXPECT_EQ(app::raiseSocketPath("/tmp/zephal-assistant.lock"), "/tmp/zephal-assistant.raise/socket");
}

TEST_F(Lock, RaiseDirectoryMustBeOursAndClosed) {
  const auto fresh = dir_ / "fresh.raise";
  EXPECT_NE(app::privateDirectory(fresh, false), "");  // the second start never creates it
  ASSERT_EQ(app::privateDirectory(fresh, true), "");
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_all);
  EXPECT_EQ(app::privateDirectory(fresh, true), "");  // the next start finds it as it was left

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* problem;
  };
  const Case cases[] = {
      {"open", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms(0755)); },
       " is open to other users"},
      {"group", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms(0710)); },
       " is open to other users"},
      {"sticky", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms(01700)); },
       " is open to other users"},
      {"link", [&](const fs::path& p) { fs::create_directory_symlink(fresh, p); }, " is not a directory"},
      {"file", [](const fs::path& p) { std::ofstream(p) << "x"; }, " is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir_ / (std::string(c.name) + ".raise");
    c.make(p);
    EXPECT_EQ(app::privateDirectory(p, true), p.string() + c.problem);
  }
  if (geteuid() == 0) {
    const auto theirs = dir_ / "theirs.raise";
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms(0700));
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(app::privateDirectory(theirs, true), theirs.string() + " belongs to another user");
  }
}

TEST(Raise, OnlyTheExactWordIsARequest) {
  EXPECT_TRUE(app::isRaiseRequest("raise"));
  for (const char* other : {"", "rais", "raise\n", "RAISE", " raise", "raise raise", "raisex"})
    EXPECT_FALSE(app::isRaiseRequest(other)) << other;
}

class RaiseSocket : public Lock {
 protected:
  void SetUp() override {
    Lock::SetUp();
    socket_ = app::raiseSocketPath((dir_ / "zephal-assistant.lock").string());
  }

  // Sends `bytes` (and hangs up unless `keepOpen`), then reads what comes back until the
  // listener hangs up. nullopt when it never does within 5 s or the connection fails.
  std::optional<std::string> send(const std::string& bytes, bool keepOpen = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (!keepOpen) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[64];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, n);
    const int err = errno;
    ::close(fd);
    // A listener that hangs up on unread bytes resets the connection: that is hanging up too.
    if (n < 0 && err != ECONNRESET) return std::nullopt;
    return answer;
  }

  fs::path socket_;
  std::atomic<int> raised_{0};
};

TEST_F(RaiseSocket, ActsOnTheWordAloneAndAnswersNothing) {
  app::RaiseListener listener([this] { ++raised_; }, std::chrono::milliseconds(300));
  ASSERT_EQ(listener.listen(socket_), "");
  struct stat st {};
  ASSERT_EQ(stat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::status(socket_.parent_path()).permissions(), fs::perms::owner_all);

  EXPECT_TRUE(app::askToRaise(socket_, std::chrono::seconds(2)));
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(send("raise"), "");
  EXPECT_EQ(raised_, 2);

  for (const std::string& other : std::vector<std::string>{"", "rais", "raise\n", "RAISE", "raise raise", std::string(4096, 'r')}) {
    SCOPED_TRACE(other.substr(0, 20));
    EXPECT_EQ(send(other), "");
  }
  EXPECT_EQ(raised_, 2);

  // A caller that keeps quiet is dropped after the read limit, and the next one is served.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(send("rai", true), "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_TRUE(app::askToRaise(socket_, std::chrono::seconds(2)));
  EXPECT_EQ(raised_, 3);

  // Closed: the socket is gone and a second start asks nobody.
  listener.close();
  EXPECT_FALSE(fs::exists(socket_));
  EXPECT_FALSE(app::askToRaise(socket_, std::chrono::seconds(2)));
  EXPECT_EQ(raised_, 3);
}

TEST_F(RaiseSocket, ReplacesTheSocketOfAKilledCopy) {
  ASSERT_EQ(app::privateDirectory(socket_.parent_path(), true), "");
  {
    // Bound and never removed, as a killed copy leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_FALSE(app::askToRaise(socket_, std::chrono::seconds(1)));
  app::RaiseListener listener([this] { ++raised_; });
  ASSERT_EQ(listener.listen(socket_), "");
  EXPECT_TRUE(app::askToRaise(socket_, std::chrono::seconds(2)));
  EXPECT_EQ(raised_, 1);
}

TEST_F(RaiseSocket, NoOtherUserIsHeard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  app::RaiseListener listener([this] { ++raised_; });
  ASSERT_EQ(listener.listen(socket_), "");
  // Even with the directory and the socket opened up, another user's word is ignored...
  fs::permissions(socket_.parent_path(), fs::perms(0711));
  fs::permissions(socket_, fs::perms(0666));
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const auto answer = send("raise");
    _exit(answer && answer->empty() ? 0 : 1);  // connected, told nothing, hung up on
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(raised_, 0);
  // ... and a second start does not talk to a socket in a directory others can enter.
  EXPECT_FALSE(app::askToRaise(socket_, std::chrono::seconds(1)));
  EXPECT_EQ(raised_, 0);
}

}  // namespace
