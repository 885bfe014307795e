// Values of a multipart/form-data body.
#pragma once

#include <string>
#include <string_view>

namespace web {

// The value of the first part named `name` that is not a file upload. `contentType` is the
// request's Content-Type header with its boundary parameter.
bool multipartValue(std::string_view body, std::string_view contentType, std::string_view name,
                    std::string& value);

}  // namespace web
