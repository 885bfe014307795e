// Runs a libFuzzer harness over saved inputs without libFuzzer, so the normal builds (and the
// sanitizer build) replay every checked-in corpus as a plain test. Arguments are files or
// directories; a directory contributes every regular file in it, in name order.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Seconds one input may take; a hang must fail the test, not stall the whole run.
constexpr unsigned kSecondsPerInput = 10;

// Inputs run on a thread with a small stack, as the program is tested under `ulimit -s 1024`,
// so recursion driven by an input fails here in every build, not only where the stack happens
// to be too small. The address sanitizer makes frames a few times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = size_t{4} << 20;
#else
constexpr size_t kStackBytes = size_t{1} << 20;
#endif

// The input being run, for the alarm handler (which may only write what is already there).
std::string current;

void onAlarm(int) {
  static const char msg[] = "replay: input took too long: ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, current.c_str(), current.size());
  (void)!write(2, "\n", 1);
  _exit(3);
}

struct Replay {
  std::vector<std::filesystem::path> inputs;
  int status = 0;
};

void* replayAll(void* arg) {
  auto& replay = *static_cast<Replay*>(arg);
  for (const auto& p : replay.inputs) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
      replay.status = 2;
      return nullptr;
    }
    // An exact-size copy, so the address sanitizer sees a read one past the end.
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    current = p.string();
    alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    alarm(0);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  Replay replay;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) replay.inputs.push_back(e.path());
    } else {
      replay.inputs.push_back(p);
    }
  }
  if (replay.inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs (usage: %s DIR_OR_FILE...)\n", argv[0]);
    return 2;
  }
  std::sort(replay.inputs.begin(), replay.inputs.end());
  signal(SIGALRM, onAlarm);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  if (pthread_create(&thread, &attr, replayAll, &replay) != 0) {
    std::fprintf(stderr, "replay: cannot start the replay thread\n");
    return 2;
  }
  pthread_join(thread, nullptr);
  if (replay.status == 0) std::printf("replayed %zu inputs\n", replay.inputs.size());
  return replay.status;
}
