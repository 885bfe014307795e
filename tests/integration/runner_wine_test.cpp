// What a Windows program sees when started by tests/support/wine-run: only the loopback
// interfaces of its private network namespace (a wine server started outside the namespace
// would create the program's sockets on the shared network), and a prefix of its own.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class WineRunner : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  static void TearDownTestSuite() { WSACleanup(); }
};

TEST_F(WineRunner, OnlyLoopbackInterfacesAreUp) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                 list, &size),
            static_cast<ULONG>(ERROR_SUCCESS));
  int up = 0;
  for (auto* a = list; a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    ++up;
    EXPECT_EQ(a->IfType, static_cast<IFTYPE>(IF_TYPE_SOFTWARE_LOOPBACK)) << a->AdapterName;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      char text[INET6_ADDRSTRLEN] = {};
      getnameinfo(u->Address.lpSockaddr, u->Address.iSockaddrLength, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST);
      const std::string address = text;
      EXPECT_TRUE(address.rfind("127.", 0) == 0 || address == "::1") << address;
    }
  }
  EXPECT_GE(up, 1);
}

// Nothing outside the namespace is reachable: a datagram to a public address has no route.
TEST_F(WineRunner, NoRouteOutOfTheNamespace) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENETUNREACH);
  closesocket(s);
}

// The prefix is the run's own: its user folders exist, are writable, and hold nothing of an
// earlier run.
TEST_F(WineRunner, FreshWritableUserFolders) {
  for (const wchar_t* variable : {L"TEMP", L"APPDATA"}) {
    wchar_t dir[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(variable, dir, MAX_PATH), 0u);
    const std::wstring path = std::wstring(dir) + L"\\zephal-wine-run-\u52a9\u624b.txt";
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
}

}  // namespace

// What wine has besides a stock Windows is not there: the Visual C++ and MinGW runtimes cannot
// be loaded, the system's own DLLs can.
TEST(WineRunnerDlls, OnlyWhatAStockWindowsHas) {
  const auto ascii = [](const wchar_t* name) { return std::string(name, name + wcslen(name)); };
  for (const wchar_t* missing : {L"msvcp140.dll", L"vcruntime140.dll", L"msvcr120.dll", L"libstdc++-6.dll",
                                 L"libwinpthread-1.dll"}) {
    const HMODULE m = LoadLibraryW(missing);
    EXPECT_EQ(m, nullptr) << ascii(missing);
    if (m) FreeLibrary(m);
  }
  for (const wchar_t* present : {L"bcrypt.dll", L"iphlpapi.dll", L"msvcrt.dll"}) {
    const HMODULE m = LoadLibraryW(present);
    EXPECT_NE(m, nullptr) << ascii(present);
    if (m) FreeLibrary(m);
  }
}
