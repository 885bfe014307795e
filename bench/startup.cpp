// Measures how long the assistant takes from exec to port 20731 accepting, over several runs,
// and its resident memory when idle. Run inside a private network namespace.
//
//   bench_startup EXE RUNS TMPDIR
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool accepting() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(20731);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s EXE RUNS TMPDIR\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  setenv("TMPDIR", argv[3], 1);
  std::vector<double> ms;
  long idleRss = -1;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(argv[1], argv[1], "-b", static_cast<char*>(nullptr));
      _exit(127);
    }
    while (!accepting()) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        std::fprintf(stderr, "the assistant ended before accepting\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (i == runs - 1) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      idleRss = rssKiB(pid);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::sort(ms.begin(), ms.end());
  const double median = runs % 2 ? ms[runs / 2] : (ms[runs / 2 - 1] + ms[runs / 2]) / 2;
  std::printf("startup_median_ms %.2f\nstartup_min_ms %.2f\nstartup_max_ms %.2f\nidle_rss_kib %ld\n", median,
              ms.front(), ms.back(), idleRss);
}
