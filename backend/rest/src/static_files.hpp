// The published tracker copy and its demo page, served the way a content host would:
// files only, no listings, nothing outside the folder.
#pragma once

#include <optional>
#include <string>

namespace morel {

struct StaticAnswer {
  int status = 404;
  std::string body;
  std::string content_type;
  std::optional<std::string> location;  // for a folder asked without its trailing "/"
};

std::string content_type_for(const std::string& path);

// `root` is the public folder; `url_path` the request path, still percent-encoded.
// Pure apart from reading the file system.
StaticAnswer serve_static(const std::string& root, const std::string& url_path);

// The checks on the path alone: decoded, relative to the root, "" when refused.
// A trailing "/" maps to index.html.
std::string safe_relative_path(const std::string& url_path);

}  // namespace morel
