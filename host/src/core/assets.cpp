/*
 * Turns the compressed asset table into HTTP-style answers. serveAsset strips the request path,
 * tries up to four table paths in order, decompresses the first entry that both exists and
 * decodes, and labels the bytes through contentTypeFor using the matched path's extension. Nothing
 * is cached between calls, so each request decodes its entry again.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace morel {

std::optional<std::vector<std::uint8_t>> decompressAsset(const AssetEntry& entry) {
  // The buffer is sized from the recorded size; outSize starts as that capacity and comes back as
  // the number of bytes actually written.
  std::vector<std::uint8_t> out(entry.size);
  std::size_t outSize = out.size();
  // The one-shot decoder fails (rather than asking for more room) when the stored size is
  // wrong, which is what a damaged entry should do.
  auto status = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &outSize,
                                        out.data());
  // A stream that decodes completely but to fewer bytes than recorded also succeeds in the
  // decoder, so the size must match as well.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || outSize != entry.size) return std::nullopt;
  return out;
}

std::string contentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  // Only the last path segment's extension counts: for "/a.b/file" the name is "file", which has
  // no dot, so the answer is octet-stream rather than anything for ".b".
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // Lower-cased first, so "/LOGO.PNG" matches ".png".
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : types)
      if (ext == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {

const AssetEntry* findEntry(const AssetTable& table, std::string_view path) {
  for (const auto& entry : table)
    if (entry.path == path) return &entry;
  return nullptr;
}

}  // namespace

AssetResponse serveAsset(const AssetTable& table, std::string_view requestPath) {
  while (!requestPath.empty() && requestPath.front() == '/') requestPath.remove_prefix(1);
  std::string path = requestPath.empty() ? std::string("index.html") : std::string(requestPath);
  // For "docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the
  // last one means an unknown path still gets the index page with status 200.
  const std::array<std::string, 4> candidates{
      "/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = findEntry(table, candidate);
    if (!entry) continue;
    auto bytes = decompressAsset(*entry);
    if (!bytes) continue;
    // The type follows the candidate that matched, so "/docs" served from "/docs.html" is
    // text/html.
    return {200, contentTypeFor(candidate), std::move(*bytes)};
  }
  return {404, "text/plain; charset=utf-8", {}};
}

}  // namespace morel
