// Forced content types of the static delivery.
#pragma once

#include <string_view>
#include <utility>

#include "web/http.hpp"

namespace web {

// Extension (with its dot) to content type; looked up character for character.
extern const std::pair<std::string_view, std::string_view> builtinMimeTypesLower[11];

// The system's extension-to-type registry, read once: a small built-in table of web types,
// then the shared MIME-info globs, which add only extensions not yet known, or, without
// them, the mime.types files, whose later entries replace earlier ones. An exact match
// first, then one ignoring ASCII letter case; text types carry "; charset=utf-8". Empty
// when the extension is unknown or empty.
std::string_view typeByExtension(std::string_view ext);

// The extension of a raw request target: from the last "." with no "/" after it to the end,
// query string included.
std::string_view targetExtension(std::string_view target);

// Sets Content-Type (possibly empty) from the raw target, before the static delivery runs.
void forceMimeType(const Request& r, Reply& w);

}  // namespace web
