#pragma once
// The interface's files, compressed into the executable at build time. Serving is a pure
// function from a request path to a response so the look-up rules are testable without a display.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morel {

struct AssetEntry {
  std::string_view path;  // absolute, begins with "/"
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t size;  // decompressed size in bytes
};

using AssetTable = std::span<const AssetEntry>;

// The table generated from the interface build (host/tools/embed_assets.cpp).
const AssetTable& embeddedAssets();

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::vector<std::uint8_t> body;
};

// Decompresses one entry afresh; nothing is cached. A damaged entry gives nothing.
std::optional<std::vector<std::uint8_t>> decompressAsset(const AssetEntry& entry);

// Content type by the file's extension.
std::string contentTypeFor(std::string_view path);

// Answers a request path ("/index.html", "", "/assets/x.js"). Tries the path, the path with
// ".html", the path with "/index.html", then "/index.html"; an entry that cannot be
// decompressed counts as missing. 404 only when all four miss.
AssetResponse serveAsset(const AssetTable& table, std::string_view requestPath);

}  // namespace morel
