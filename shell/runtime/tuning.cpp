#include "tuning.hpp"

#include <glob.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zw {

namespace {

bool isOn(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "0") != 0;
}

// The GPU's render node, as WebKit would find it; /dev/null where there is none.
std::string renderNode() {
  glob_t found{};
  std::string node = "/dev/null";
  if (glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0) node = found.gl_pathv[0];
  globfree(&found);
  return node;
}

}  // namespace

// Each setting below was measured on the assistant's page (PSS over all processes, guide page
// and after visiting the others); those that saved nothing measurable are not set. Every
// variable is only a default: one set in the environment wins.
void tuneProcess() {
  // Without compositing the web process needs about 80 MiB less for our page, which gains
  // nothing from it; it also sidesteps blank windows on some GPU drivers. Set the variable
  // to 0, and WEBKIT_DISABLE_DMABUF_RENDERER below too, to have WebKit decide again.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Without compositing no frame travels as a DMA-BUF, yet the renderer for them still
  // costs this process about 5 MiB.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The page's scripts run briefly after each click and never get hot enough to profit from
  // the optimising JIT; without it the web process keeps 3-5 MiB less with the guide shown
  // and 10-14 MiB less once the table pages have run. The baseline JIT stays.
  setenv("JSC_useDFGJIT", "false", 0);
  // Without compositing and DMA-BUF frames this process draws nothing with OpenGL, yet two
  // paths would load Mesa (its software driver maps libLLVM, about 10 MiB of relocated pages
  // in each process): GTK probing GLX visuals when it opens the display, and WebKit asking
  // EGL for the GPU's render node to hand to the web process. Named here, it is not looked
  // up; the web process (which draws with Mesa) is unaffected.
  if (isOn("WEBKIT_DISABLE_COMPOSITING_MODE") && isOn("WEBKIT_DISABLE_DMABUF_RENDERER")) {
    setenv("GDK_GL", "disable", 0);
    setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", renderNode().c_str(), 0);
  }
}

void tuneContext(WebKitWebContext* context) {
  // One page that stays open: keep WebKit's caches small.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tuneSettings(WebKitSettings*) {}

}  // namespace zw
