#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <zlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// The handful of Xlib and XTEST calls the tests use, resolved once.
struct X {
  Display* (*OpenDisplay)(const char*);
  int (*CloseDisplay)(Display*);
  Window (*RootOf)(Display*);
  Status (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned int*);
  int (*Free)(void*);
  Status (*GetWindowAttributes)(Display*, Window, XWindowAttributes*);
  Atom (*InternAtom)(Display*, const char*, Bool);
  int (*GetWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                           unsigned long*, unsigned char**);
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*);
  int (*Sync)(Display*, Bool);
  KeyCode (*KeysymToKeycode)(Display*, KeySym);
  int (*SetInputFocus)(Display*, Window, int, Time);
  int (*TestFakeKeyEvent)(Display*, unsigned int, Bool, unsigned long);
  int (*TestFakeMotionEvent)(Display*, int, int, int, unsigned long);
  int (*TestFakeButtonEvent)(Display*, unsigned int, Bool, unsigned long);
  XErrorHandler (*SetErrorHandler)(XErrorHandler);
  Window (*CreateSimpleWindow)(Display*, Window, int, int, unsigned int, unsigned int, unsigned int, unsigned long,
                               unsigned long);
  int (*MapRaised)(Display*, Window);
  int (*GetInputFocus)(Display*, Window*, int*);
  Status (*IconifyWindow)(Display*, Window, int);
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned int, unsigned int, unsigned long, int);
  bool loaded = false;
};

const X& x() {
  static const X api = [] {
    X a{};
    void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    void* tst = ::dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib || !tst) return a;
    auto get = [](void* h, const char* n) { return ::dlsym(h, n); };
#define ZA_X(field, lib, name) a.field = reinterpret_cast<decltype(a.field)>(get(lib, name))
    ZA_X(OpenDisplay, lib, "XOpenDisplay");
    ZA_X(CloseDisplay, lib, "XCloseDisplay");
    ZA_X(RootOf, lib, "XDefaultRootWindow");
    ZA_X(QueryTree, lib, "XQueryTree");
    ZA_X(Free, lib, "XFree");
    ZA_X(GetWindowAttributes, lib, "XGetWindowAttributes");
    ZA_X(InternAtom, lib, "XInternAtom");
    ZA_X(GetWindowProperty, lib, "XGetWindowProperty");
    ZA_X(SendEvent, lib, "XSendEvent");
    ZA_X(Sync, lib, "XSync");
    ZA_X(KeysymToKeycode, lib, "XKeysymToKeycode");
    ZA_X(SetInputFocus, lib, "XSetInputFocus");
    ZA_X(TestFakeKeyEvent, tst, "XTestFakeKeyEvent");
    ZA_X(TestFakeMotionEvent, tst, "XTestFakeMotionEvent");
    ZA_X(TestFakeButtonEvent, tst, "XTestFakeButtonEvent");
    ZA_X(SetErrorHandler, lib, "XSetErrorHandler");
    ZA_X(CreateSimpleWindow, lib, "XCreateSimpleWindow");
    ZA_X(MapRaised, lib, "XMapRaised");
    ZA_X(GetInputFocus, lib, "XGetInputFocus");
    ZA_X(IconifyWindow, lib, "XIconifyWindow");
    ZA_X(GetImage, lib, "XGetImage");
#undef ZA_X
    a.loaded = a.OpenDisplay && a.TestFakeKeyEvent && a.TestFakeMotionEvent && a.TestFakeButtonEvent && a.SendEvent &&
               a.SetErrorHandler;
    // A window may vanish between listing and asking about it (menus, the inspector): the call
    // then just fails, instead of Xlib's default handler ending the test process.
    if (a.loaded) a.SetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return a;
  }();
  return api;
}

Display* dpy(void* d) { return static_cast<Display*>(d); }

std::string property(Display* d, Window w, const char* name, const char* type) {
  const X& a = x();
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom want = type ? a.InternAtom(d, type, False) : AnyPropertyType;
  if (a.GetWindowProperty(d, w, a.InternAtom(d, name, False), 0, 1024, False, want, &actual, &format, &count,
                          &after, &data) != Success ||
      !data)
    return {};
  std::string out(reinterpret_cast<char*>(data), count);
  a.Free(data);
  return out;
}

}  // namespace

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

bool xvfbAvailable() { return !onPath("Xvfb").empty(); }

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -noreset: a server that resets when its last client leaves can keep the next client
  // waiting in XOpenDisplay for ever, and tests start one window after another.
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                        "-nolisten", "tcp", "-noreset", nullptr};
  const int rc = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    error_ = std::string("starting Xvfb failed: ") + std::strerror(rc);
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // Xvfb writes the display number it took once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

XClient::XClient(const std::string& display) {
  if (x().loaded) display_ = x().OpenDisplay(display.c_str());
}

XClient::~XClient() {
  if (display_) x().CloseDisplay(dpy(display_));
}

std::vector<XWindow> XClient::toplevels() {
  std::vector<XWindow> out;
  if (!display_) return out;
  const X& a = x();
  Display* d = dpy(display_);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!a.QueryTree(d, a.RootOf(d), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attr;
    if (!a.GetWindowAttributes(d, children[i], &attr) || attr.map_state != IsViewable) continue;
    XWindow w;
    w.id = children[i];
    w.name = property(d, children[i], "_NET_WM_NAME", "UTF8_STRING");
    if (w.name.empty()) w.name = property(d, children[i], "WM_NAME", nullptr);
    w.x = attr.x;
    w.y = attr.y;
    w.width = attr.width;
    w.height = attr.height;
    w.popup = attr.override_redirect;
    out.push_back(w);
  }
  if (children) a.Free(children);
  return out;
}

std::optional<XWindow> XClient::waitFor(const std::string& name, std::chrono::milliseconds limit,
                                        const std::function<bool(const XWindow&)>& accept) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& w : toplevels())
      if (w.name == name && (!accept || accept(w))) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

bool XClient::close(unsigned long window) {
  if (!display_) return false;
  const X& a = x();
  Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = a.InternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(a.InternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = a.SendEvent(d, window, False, NoEventMask, &e) != 0;
  a.Sync(d, False);
  return sent;
}

bool XClient::key(unsigned long window, unsigned long keysym, const std::vector<unsigned long>& modifiers) {
  if (!display_) return false;
  const X& a = x();
  Display* d = dpy(display_);
  XWindowAttributes attr;
  if (!a.GetWindowAttributes(d, window, &attr)) return false;
  a.TestFakeMotionEvent(d, -1, attr.x + attr.width / 2, attr.y + attr.height / 2, CurrentTime);
  a.SetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
  std::vector<KeyCode> held;
  for (unsigned long m : modifiers) held.push_back(a.KeysymToKeycode(d, m));
  const KeyCode code = a.KeysymToKeycode(d, keysym);
  if (!code || std::find(held.begin(), held.end(), KeyCode{0}) != held.end()) return false;
  for (KeyCode m : held) a.TestFakeKeyEvent(d, m, True, CurrentTime);
  a.TestFakeKeyEvent(d, code, True, CurrentTime);
  a.TestFakeKeyEvent(d, code, False, CurrentTime);
  for (auto m = held.rbegin(); m != held.rend(); ++m) a.TestFakeKeyEvent(d, *m, False, CurrentTime);
  a.Sync(d, False);
  return true;
}

bool XClient::click(int px, int py, unsigned int button) {
  if (!display_) return false;
  const X& a = x();
  Display* d = dpy(display_);
  a.TestFakeMotionEvent(d, -1, px, py, CurrentTime);
  a.Sync(d, False);
  // The toolkit has to see the pointer arrive before the press, or it aims at the old place.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  a.TestFakeButtonEvent(d, button, True, CurrentTime);
  a.TestFakeButtonEvent(d, button, False, CurrentTime);
  a.Sync(d, False);
  return true;
}

std::optional<XWindow> XClient::waitForPopup(std::chrono::milliseconds limit, int minSize) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (const auto& w : toplevels())
      if (w.popup && w.width >= minSize && w.height >= minSize) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

unsigned long XClient::openOther(int px, int py, int width, int height) {
  if (!display_) return 0;
  const X& a = x();
  Display* d = dpy(display_);
  const Window w = a.CreateSimpleWindow(d, a.RootOf(d), px, py, width, height, 0, 0, 0xffffff);
  a.MapRaised(d, w);
  a.Sync(d, False);
  // Focus needs the window viewable; without a window manager mapping is immediate.
  a.SetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
  a.Sync(d, False);
  return w;
}

unsigned long XClient::focusedToplevel() {
  if (!display_) return 0;
  const X& a = x();
  Display* d = dpy(display_);
  Window focus = 0;
  int revert = 0;
  a.GetInputFocus(d, &focus, &revert);
  const Window rootWindow = a.RootOf(d);
  if (focus == None || focus == PointerRoot || focus == rootWindow) return 0;
  // Toolkits may focus a child of their top-level window: climb to the root's child.
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!a.QueryTree(d, focus, &root, &parent, &children, &n)) return 0;
    if (children) a.Free(children);
    if (parent == rootWindow || parent == 0) return focus;
    focus = parent;
  }
}

namespace {

// The first window named by a WINDOW-typed property, or 0.
Window windowProperty(Display* d, Window w, const char* name) {
  const X& a = x();
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (a.GetWindowProperty(d, w, a.InternAtom(d, name, False), 0, 1, False, XA_WINDOW, &actual, &format, &count,
                          &after, &data) != Success ||
      !data)
    return 0;
  // Format-32 items come as longs, whatever their size on the wire.
  const Window found = count == 1 && format == 32 ? static_cast<Window>(*reinterpret_cast<unsigned long*>(data)) : 0;
  a.Free(data);
  return found;
}

}  // namespace

std::optional<XWindow> XClient::activeWindow() {
  if (!display_) return std::nullopt;
  Display* d = dpy(display_);
  const Window w = windowProperty(d, x().RootOf(d), "_NET_ACTIVE_WINDOW");
  if (!w) return std::nullopt;
  XWindow out;
  out.id = w;
  out.name = property(d, w, "_NET_WM_NAME", "UTF8_STRING");
  if (out.name.empty()) out.name = property(d, w, "WM_NAME", nullptr);
  return out;
}

bool XClient::iconify(unsigned long window) {
  if (!display_) return false;
  Display* d = dpy(display_);
  const bool sent = x().IconifyWindow(d, window, 0) != 0;
  x().Sync(d, False);
  return sent;
}

bool XClient::viewable(unsigned long window) {
  if (!display_) return false;
  XWindowAttributes attr;
  return x().GetWindowAttributes(dpy(display_), window, &attr) && attr.map_state == IsViewable;
}

bool XClient::windowManagerRuns() {
  if (!display_) return false;
  Display* d = dpy(display_);
  return windowProperty(d, x().RootOf(d), "_NET_SUPPORTING_WM_CHECK") != 0;
}

namespace {

// One PNG chunk: length, type, data, CRC of type and data.
void pngChunk(std::string& out, const char* type, const std::string& data) {
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  be32(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

bool XClient::screenshot(const std::string& pngPath, int left, int top, int width, int height) {
  if (!display_ || !x().GetImage) return false;
  Display* d = dpy(display_);
  if (width <= 0 || height <= 0) {
    XWindowAttributes attr;
    if (!x().GetWindowAttributes(d, x().RootOf(d), &attr)) return false;
    left = top = 0;
    width = attr.width;
    height = attr.height;
  }
  XImage* image = x().GetImage(d, x().RootOf(d), left, top, width, height, ~0UL, ZPixmap);
  if (!image) return false;
  // Rows of RGB, each after its filter byte (0: none).
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  for (int row = 0; row < height; ++row) {
    raw += '\0';
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      raw += static_cast<char>((pixel & image->red_mask) >> 16);
      raw += static_cast<char>((pixel & image->green_mask) >> 8);
      raw += static_cast<char>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  uLongf packedSize = ::compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (::compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::string header;
  for (const std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xff);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", "");
  std::ofstream out(pngPath, std::ios::binary);
  out << png;
  return static_cast<bool>(out.flush());
}

}  // namespace testsupport
