// Which pages may make the service change or probe something: its own only. A page of another
// site could otherwise post a change or scan through the user's browser (its requests carry
// an Origin header; requests from programs and the window's runtime carry none).
#pragma once

#include "web/http.hpp"

namespace web {

// True, with a 403 answered, when the request comes from a page of another origin.
bool refusedForeignOrigin(const Request& r, Reply& w);

// True, with the same 403 answered, when the browser marks the request as made by another
// site (Sec-Fetch-Site present and neither "same-origin" nor "none"). An <img> or a no-cors
// fetch carries no Origin, but browsers tell where it came from this way; programs send no
// such header and pass.
bool refusedCrossSite(const Request& r, Reply& w);

}  // namespace web
