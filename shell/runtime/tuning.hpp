// How the runtime sets up WebKit for the assistant's one local page: memory and process
// settings, kept apart from the window code.
#pragma once

#include <webkit2/webkit2.h>

namespace zw {

// Process-wide settings; runs before GTK opens the display and before WebKit starts.
void tuneProcess();
// The web context all windows share, right after it is made.
void tuneContext(WebKitWebContext* context);
// A web view's settings, right after the view is made.
void tuneSettings(WebKitSettings* settings);

}  // namespace zw
