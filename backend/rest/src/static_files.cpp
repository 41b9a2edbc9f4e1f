/*
 * Maps a request path onto a file under a public folder and answers with its bytes, a redirect or
 * a 404. serve_static first runs safe_relative_path, which decodes the path and refuses empty
 * inner segments and any segment starting with a dot. It then resolves both the folder and the
 * file with realpath and requires the file to stay under the folder. A folder gets a 301 only when
 * it holds a regular index.html.
 */
#include "static_files.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "query.hpp"

namespace morel {

namespace {
bool ends_with(const std::string& s, const std::string& tail) {
  // The size check runs first so that the offset cannot underflow when tail is longer than s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  // realpath fails on paths that do not exist, so a missing file comes back as nullopt; on success
  // every symbolic link is resolved.
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// Percent-decoding of a path: unlike a query, "+" stays "+".
std::string path_decode(const std::string& s) {
  // form_decode turns '+' into a space, so it is escaped as %2B first: "/a+b.js" becomes
  // "/a%2Bb.js" and decodes back to "/a+b.js".
  std::string plus_safe;
  for (char c : s) {
    if (c == '+')
      plus_safe += "%2B";
    else
      plus_safe.push_back(c);
  }
  return form_decode(plus_safe);
}
}  // namespace

std::string content_type_for(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".map", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"}};
  // The first suffix in table order wins and the match is case-sensitive, so "X.JS" falls through
  // to the default.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return type;
  return "application/octet-stream";
}

std::string safe_relative_path(const std::string& url_path) {
  if (url_path.empty() || url_path[0] != '/') return "";
  std::string decoded = path_decode(url_path);
  // Checked after decoding, so %00 and %5c are caught as well as their literal forms.
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return "";
  // Every segment must be a plain name: no "..", no ".", no hidden files.
  std::string rel;
  std::size_t start = 1;
  // Using <= lets a trailing '/' yield one last empty segment, which is allowed because slash ==
  // size; "/demo/" gives "demo" and then that empty segment.
  while (start <= decoded.size()) {
    auto slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    std::string seg = decoded.substr(start, slash - start);
    if (seg.empty()) {
      if (slash != decoded.size()) return "";  // "//" inside the path
    } else {
      // This one check covers ".", ".." and hidden names such as ".env".
      if (seg[0] == '.') return "";
      if (!rel.empty()) rel.push_back('/');
      rel += seg;
    }
    start = slash + 1;
  }
  // decoded still starts with '/', so back() is safe; "/" maps to "index.html", which leaves ""
  // meaning only refusal.
  if (decoded.back() == '/') rel += rel.empty() ? "index.html" : "/index.html";
  return rel;
}

StaticAnswer serve_static(const std::string& root, const std::string& url_path) {
  StaticAnswer a;
  a.content_type = "text/plain; charset=utf-8";
  a.body = "Not found";
  auto rel = safe_relative_path(url_path);
  auto root_real = real_path(root);
  if (rel.empty() || !root_real) return a;
  auto file = real_path(*root_real + "/" + rel);
  // Symbolic links may not lead out of the folder.
  if (!file || file->rfind(*root_real + "/", 0) != 0) return a;
  struct stat st{};
  if (::stat(file->c_str(), &st) != 0) return a;
  // A folder reaches here only without a trailing slash, since that slash maps to index.html; with
  // no regular index.html it stays a 404, so nothing is listed.
  if (S_ISDIR(st.st_mode)) {
    struct stat index{};
    if (::stat((*file + "/index.html").c_str(), &index) == 0 && S_ISREG(index.st_mode)) {
      a.status = 301;
      a.location = url_path + "/";
      a.body.clear();
    }
    return a;
  }
  if (!S_ISREG(st.st_mode)) return a;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return a;
  std::ostringstream ss;
  ss << in.rdbuf();
  a.status = 200;
  a.body = ss.str();
  // The type comes from the resolved name, so a link is typed by its target.
  a.content_type = content_type_for(*file);
  return a;
}

}  // namespace morel
