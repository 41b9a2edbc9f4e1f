/*
 * Tests the asset server against small in-memory tables whose entries are Brotli-compressed the
 * way the build tool packs them. Fixture collects paths, compressed streams and original sizes,
 * and can cut a stream short to mimic a damaged build. The tests then check serveAsset for lookup
 * order, fallback to the start document and 404s, decompressAsset for its size check, and
 * contentTypeFor for its extension mapping.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assets.hpp"

namespace morel {
namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  // MaxCompressedSize is the worst case for this input, so compression cannot run out of room;
  // size goes in as the capacity and comes back as the bytes written, which the resize keeps.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table built the way the build tool builds the real one.
class Fixture {
 public:
  void add(std::string path, const std::string& text) {
    paths_.push_back(std::move(path));
    data_.push_back(brotli(text));
    sizes_.push_back(text.size());
  }
  // An entry whose stream is cut short, as a damaged build would leave it.
  void addDamaged(std::string path, const std::string& text) {
    add(std::move(path), text);
    // Halving the compressed bytes leaves a stream that ends early, which the server must treat as
    // unusable.
    data_.back().resize(data_.back().size() / 2);
  }
  AssetTable table() {
    // Rebuilt from scratch on each call, so calling table() more than once, as the not-found test
    // does, gives the same entries rather than duplicates.
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], data_[i], sizes_[i]});
    return AssetTable(entries_);
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<std::size_t> sizes_;
  std::vector<AssetEntry> entries_;
};

std::string text(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(ServeAsset, LookUpOrder) {
  Fixture f;
  f.add("/index.html", "<!doctype html><div id=root></div>");
  f.add("/assets/index-D0jzqrvF.css", "body{margin:0}");
  f.add("/assets/index-r95SnU6L.js", "export {}");
  f.add("/about.html", "about page");
  f.add("/docs/index.html", "docs index");
  f.add("/empty.txt", "");
  f.addDamaged("/broken.js", std::string(4000, 'x') + "the rest of a script");
  f.addDamaged("/docs2.html", "damaged page");
  f.add("/docs2/index.html", "docs2 index");
  AssetTable table = f.table();

  struct Case {
    const char* request;
    int status;
    const char* body;
    const char* type;
  };
  // An empty request and "/" both mean /index.html, and the leading slash is optional. A bare name
  // tries name.html (/about) and then name/index.html (/docs). /docs2.html is damaged, so /docs2
  // falls through to /docs2/index.html.
  const Case cases[] = {
      {"/", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      {"", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      {"/index.html", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      {"/assets/index-D0jzqrvF.css", 200, "body{margin:0}", "text/css; charset=utf-8"},
      {"assets/index-r95SnU6L.js", 200, "export {}", "text/javascript; charset=utf-8"},
      {"/about", 200, "about page", "text/html; charset=utf-8"},
      {"/docs", 200, "docs index", "text/html; charset=utf-8"},
      {"/empty.txt", 200, "", "text/plain; charset=utf-8"},
      // Missing everywhere: the start document, so client-side routes still load.
      {"/no/such/file.png", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      {"/../../etc/passwd", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      // A damaged entry counts as missing; the next candidate in order answers.
      {"/broken.js", 200, "<!doctype html><div id=root></div>", "text/html; charset=utf-8"},
      {"/docs2", 200, "docs2 index", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    AssetResponse r = serveAsset(table, c.request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(text(r), c.body);
    EXPECT_EQ(r.contentType, c.type);
  }
}

TEST(ServeAsset, NotFoundOnlyWhenTheStartDocumentIsUnusableToo) {
  Fixture missing;
  missing.add("/app.js", "1");
  EXPECT_EQ(serveAsset(missing.table(), "/other").status, 404);
  EXPECT_EQ(serveAsset(missing.table(), "/app.js").status, 200);

  Fixture damaged;
  damaged.addDamaged("/index.html", std::string(3000, 'a') + "<p>start</p>");
  EXPECT_EQ(serveAsset(damaged.table(), "/").status, 404);
  EXPECT_TRUE(serveAsset(damaged.table(), "/").body.empty());
}

// The stored size must equal the decoded length exactly: "hello world" is 11 bytes, so 10 and 12
// are both refused, as is an empty stream with size 0.
TEST(DecompressAsset, RejectsAWrongStoredSize) {
  auto packed = brotli("hello world");
  EXPECT_EQ(decompressAsset({"/a", packed, 11}).value(), std::vector<std::uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  EXPECT_FALSE(decompressAsset({"/a", packed, 10}).has_value());  // one byte short
  EXPECT_FALSE(decompressAsset({"/a", packed, 12}).has_value());  // one byte long
  EXPECT_FALSE(decompressAsset({"/a", {}, 0}).has_value());       // no stream at all
}

// Matching is case-insensitive (.MJS). A dot in a directory name (/dir.d/file), no extension, or
// an unlisted one such as .gz gives application/octet-stream.
TEST(ContentType, ByExtension) {
  const std::map<std::string, std::string> cases{
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-r95SnU6L.js", "text/javascript; charset=utf-8"},
      {"/assets/x.MJS", "text/javascript; charset=utf-8"},
      {"/assets/index-D0jzqrvF.css", "text/css; charset=utf-8"},
      {"/brand/morel-mark.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/shot.png", "image/png"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(contentTypeFor(path), type) << path;
}

}  // namespace
}  // namespace morel
