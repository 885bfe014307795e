// A second start brings the running copy's window forward. The running copy listens on a Unix
// socket in a directory only our user can enter, beside the instance lock; it takes no
// connection from another user, reads a few bytes and acts on the one word "raise" alone.
// Nothing is ever answered, so the socket tells a caller nothing and can do nothing but raise
// the window. Web pages cannot reach Unix sockets at all.
// On Windows the same word goes through a named pipe, inbound only and local only, named after
// the lock, the user's SID and the session, made as the name's first instance; by the pipe's
// default security only its creator's user (and the system and administrators) may write to
// it. The second start writes only when the pipe's server is a copy of this program run by
// the same user, and lets that process alone bring a window forward.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace app {

// The word a second start sends.
inline constexpr char RaiseWord[] = "raise";

// The directory and socket that belong to the lock at `lockPath`: "<name>.raise/socket" beside
// "<name>.lock", so that the lock, which says who runs, also says whose socket it is. On
// Windows the pipe \\.\pipe\<name>.<user's SID>.<session id>.raise.
std::filesystem::path raiseSocketPath(const std::string& lockPath);

#ifndef _WIN32
// Makes sure `dir` exists as a real directory (no symbolic link) owned by us and closed to
// everybody else (mode 0700); creates it so when missing. Answers what is wrong, or "".
std::string privateDirectory(const std::filesystem::path& dir, bool create);
#endif

// Whether the bytes a caller sent ask for the raise: exactly the word, nothing more or less.
bool isRaiseRequest(std::string_view received);

class RaiseListener {
 public:
  explicit RaiseListener(std::function<void()> onRaise,
                         std::chrono::milliseconds readLimit = std::chrono::seconds(1));
  ~RaiseListener();
  RaiseListener(const RaiseListener&) = delete;
  RaiseListener& operator=(const RaiseListener&) = delete;

  // Replaces whatever a copy that ended without cleaning up left at `socket` (the caller holds
  // the instance lock, so no running copy owns it) and starts listening. Answers the error, or "".
  std::string listen(const std::filesystem::path& socket);
  // Stops listening and removes the socket.
  void close();

 private:
  void run();

  std::function<void()> onRaise_;
  std::chrono::milliseconds readLimit_;
  std::filesystem::path socket_;
#ifdef _WIN32
  void* pipe_ = nullptr;  // the pipe's one instance, made before the thread starts
  void* stop_ = nullptr;  // an event that ends the thread's waits
#else
  void serve(int fd);
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
#endif
  std::thread thread_;
};

// The second start's side: sends the word to the running copy when its socket is there, in
// a private directory and served by our own user (on Windows: served by a copy of this
// program run by our user). Waits at most `limit` for the copy to take
// it. Answers whether the copy took it.
bool askToRaise(const std::filesystem::path& socket, std::chrono::milliseconds limit);

}  // namespace app
