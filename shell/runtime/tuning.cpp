#include "tuning.hpp"

#include <cstdlib>

namespace zw {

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
}

void tuneContext(WebKitWebContext* context) {
  // One page that stays open: keep WebKit's caches small.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tuneSettings(WebKitSettings*) {}

}  // namespace zw
