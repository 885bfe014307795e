// Values of a multipart/form-data body.
#pragma once

#include <string>
#include <string_view>

namespace web {

inline constexpr size_t maxBoundaryLength = 70;

// The value of the first part named `name` that is not a file upload. `contentType` is the
// request's Content-Type header with its boundary parameter; a boundary longer than
// maxBoundaryLength makes the body unreadable.
bool multipartValue(std::string_view body, std::string_view contentType, std::string_view name,
                    std::string& value);

}  // namespace web
