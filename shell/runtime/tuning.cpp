#include "tuning.hpp"

#include <cstdlib>

namespace zw {

void tuneProcess() {
  // Without compositing the web process needs about 80 MiB less for our page, which gains
  // nothing from it; it also sidesteps blank windows on some GPU drivers. Set the variable
  // to 0 to have WebKit decide again.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

void tuneContext(WebKitWebContext* context) {
  // One page that stays open: keep WebKit's caches small.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tuneSettings(WebKitSettings*) {}

}  // namespace zw
