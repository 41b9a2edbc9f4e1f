/*
 * Checks safe_relative_path's rules on their own, then runs serve_static against a real folder
 * under the temp directory. That folder holds a file, a folder with index.html, a folder without
 * one, and a link to a file outside it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "static_files.hpp"

using namespace morel;
namespace fs = std::filesystem;

TEST(SafeRelativePath, MapsAndRefuses) {
  struct Case {
    const char* url;
    const char* rel;
  } cases[] = {
      {"/morel.js", "morel.js"},
      {"/demo/", "demo/index.html"},
      {"/", "index.html"},
      {"/a%20b.js", "a b.js"},
      {"/a+b.js", "a+b.js"},
      {"/../etc/passwd", ""},
      {"/demo/%2e%2e/%2e%2e/etc/passwd", ""},
      {"/demo/..%2f..%2fsecret", ""},
      {"/.env", ""},
      {"/a%00b", ""},
      {"/a%5c..%5cb", ""},
      {"//etc/passwd", ""},
      {"relative", ""},
  };
  // Escapes are decoded before the checks, so %2e%2e and ..%2f still meet the dot rule, and %00
  // and %5c meet the character check.
  for (auto& c : cases) EXPECT_EQ(safe_relative_path(c.url), c.rel) << c.url;
}

TEST(ServeStatic, FilesOnlyInsideTheFolder) {
  // The process id in the name keeps concurrent runs apart.
  auto base = fs::temp_directory_path() / ("morel-static-" + std::to_string(::getpid()));
  fs::create_directories(base / "public/demo");
  fs::create_directories(base / "public/empty");
  std::ofstream(base / "public/morel.js") << "console.log(1)";
  std::ofstream(base / "public/demo/index.html") << "<!doctype html>";
  std::ofstream(base / "secret.txt") << "secret";
  // The link lives inside public but resolves to secret.txt outside it.
  fs::create_symlink(base / "secret.txt", base / "public/link.txt");
  auto root = (base / "public").string();

  auto js = serve_static(root, "/morel.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");

  auto demo = serve_static(root, "/demo/");
  EXPECT_EQ(demo.status, 200);
  EXPECT_EQ(demo.content_type, "text/html; charset=utf-8");

  // Without its trailing slash the folder is redirected, because it holds index.html.
  auto redirect = serve_static(root, "/demo");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.location, "/demo/");

  EXPECT_EQ(serve_static(root, "/empty/").status, 404);   // no listing
  EXPECT_EQ(serve_static(root, "/empty").status, 404);
  EXPECT_EQ(serve_static(root, "/link.txt").status, 404); // a link out of the folder
  EXPECT_EQ(serve_static(root, "/../secret.txt").status, 404);
  EXPECT_EQ(serve_static(root, "/missing.js").status, 404);
  fs::remove_all(base);
}
