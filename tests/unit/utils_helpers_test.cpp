// The small system and text helpers every subsystem shares: ASCII case folding, lexical path
// cleaning, system error texts and writing to descriptors and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "utils/ascii.hpp"
#include "utils/fileio.hpp"
#include "utils/path.hpp"
#include "utils/syserror.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

TEST(Iequals, FoldsASCIILettersOnBothSidesOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"content-type", "Content-Type", true},
      {"CONTENT-TYPE", "content-type", true},  // the capitals may be on either side
      {"LocalHost", "lOCALhOST", true},
      {"100-continue", "100-Continue", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC4", "\xE4", false},  // Latin-1 capital and small A with diaeresis: not ASCII
      {"\xC3\x84", "\xC3\xA4", false},  // the same pair in UTF-8
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},  // non-ASCII bytes compared as they are
      {"a\0b"s, "A\0B"s, true},
      {"a\0b"s, "a\0c"s, false},
      {"a", "a\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(utils::iequals(c.a, c.b), c.equal);
    EXPECT_EQ(utils::iequals(c.b, c.a), c.equal);
  }
  static_assert(utils::iequals("Host", "host"));
}

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"/.", "/"},
      {"/a/b/../../..", "/"},
      {"/a/..b/c", "/a/..b/c"},
      {"/a/.../b", "/a/.../b"},
      {"/a/b./.c", "/a/b./.c"},
      {"abc/.", "abc"},
      {"./a", "a"},
      {"a/./b/.", "a/b"},
      {"a//b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/b/c/../../d", "a/d"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"../a/../..", "../.."},
      {"resources/web/../web/./index.html", "resources/web/index.html"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::cleanPath(in), out) << in;
}

TEST(SystemErrorText, LowersTheFirstLetterOfAWordOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"Permission denied", "permission denied"},
      {"Connection refused", "connection refused"},
      {"A", "a"},
      {"", ""},
      {"already lower", "already lower"},
      {"EOF", "EOF"},
      {"RFS specific error", "RFS specific error"},
      {"1st try", "1st try"},
      {"\xC3\x89tat", "\xC3\x89tat"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utils::lowerFirst(in), out) << in;

  EXPECT_EQ(utils::errnoText(EACCES), "permission denied");
  EXPECT_EQ(utils::errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(utils::errnoText(ENOTDIR), "not a directory");
}

// A file that a test creates and removes.
class TempFile {
 public:
  TempFile() {
    std::string pattern = (fs::temp_directory_path() / "zephal-utils-XXXXXX").string();
#ifdef _WIN32
    if (_mktemp_s(pattern.data(), pattern.size() + 1) == 0) std::ofstream(pattern, std::ios::binary);
#else
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
#endif
    path_ = pattern;
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string content() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string path_;
};

#ifdef _WIN32
int makePipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
#else
int makePipe(int fds[2]) { return pipe(fds); }

std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

// A slow reader makes the writer block in write(); signals without SA_RESTART then end those
// calls early, with EINTR or after a part of the bytes. Every byte must still arrive, in order.
TEST(WriteAll, ContinuesAfterInterruptionsAndShortWrites) {
  struct sigaction action {}, saved {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  interruptions = 0;

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);

  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const int err = utils::writeAll(fds[1], sent);
  done = true;
  interrupter.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_EQ(err, 0);
  EXPECT_GT(interruptions.load(), 0);
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}
#endif  // Windows has no signals that interrupt a write: nothing to repeat there.

TEST(WriteAll, AnswersTheErrno) {
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  EXPECT_EQ(utils::writeAll(fds[0], "x"), EBADF);  // the read end
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(utils::writeAll(fds[1], ""), 0);  // nothing to write: no call at all
}

TEST(WriteFile, CreatesTruncatesAndNamesTheFailedStep) {
  TempFile file;
  fs::remove(file.path());
#ifdef _WIN32
  // Windows keeps only whether the owner may write; the C runtime shows that in all three.
  constexpr unsigned kFirstMode = 0666, kReadOnly = 0444;
#else
  constexpr unsigned kFirstMode = 0640, kReadOnly = 0440;
#endif
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 0777);
  };
  const auto mask = ::umask(022);
  utils::FileFailure f = utils::writeFile(file.path(), "first, longer content", 0640);
  ::umask(mask);
  EXPECT_FALSE(f);
  EXPECT_EQ(file.content(), "first, longer content");
  EXPECT_EQ(modeOf(file.path()), kFirstMode);

  // An existing file is truncated and keeps its mode.
  f = utils::writeFile(file.path(), "second", 0400);
  EXPECT_FALSE(f);
  EXPECT_EQ(file.content(), "second");
  EXPECT_EQ(modeOf(file.path()), kFirstMode);

  // A new file without the owner's write permission is read-only.
  const std::string readOnly = file.path() + ".ro";
  const auto mask2 = ::umask(022);
  f = utils::writeFile(readOnly, "x", 0440);
  ::umask(mask2);
  EXPECT_FALSE(f);
  EXPECT_EQ(modeOf(readOnly), kReadOnly);
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
  fs::remove(readOnly);

  f = utils::writeFile(file.path() + ".missing/x", "x", 0644);
  EXPECT_TRUE(f);
  EXPECT_STREQ(f.step, "open");
  EXPECT_EQ(f.err, ENOENT);

#ifndef _WIN32  // no full device to write to
  if (access("/dev/full", W_OK) == 0) {
    f = utils::writeFile("/dev/full", "x", 0644);
    EXPECT_STREQ(f.step, "write");
    EXPECT_EQ(f.err, ENOSPC);
  }
#endif
}

}  // namespace
