#pragma once
// The host's configuration is compiled in: nothing is read from files at run time.
#include <set>
#include <string>

#include "assets.hpp"

namespace morel {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Morel";
  int width = 1440;
  int height = 920;
  int minWidth = 1120;
  int minHeight = 720;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool dragDropEnabled = true;
};

struct HostConfig {
  std::string productName = "Morel";
  std::string version = "0.1.0";
  std::string identifier = "com.morel.app";
  // Private scheme and host of the interface. The origin (scheme + host) keys the page's
  // persistent storage, so neither may ever change.
  std::string scheme = "morel";
  std::string schemeHost = "app";
  std::string startPath = "index.html";
  bool contentSecurityPolicy = false;
  WindowSettings window;

  std::string origin() const { return scheme + "://" + schemeHost; }
  std::string startUrl() const { return origin() + "/" + startPath; }
};

// Shell operations the page of a window may ask for; the preview commands need no grant.
struct CommandGrant {
  std::string windowLabel;
  std::set<std::string> operations;
  bool allows(const std::string& window, const std::string& operation) const {
    return window == windowLabel && operations.count(operation) != 0;
  }
};

// Everything start-up builds before the window exists.
struct AppContext {
  HostConfig config;
  CommandGrant grant;
  const AssetTable* assets = nullptr;
};

AppContext buildAppContext();

}  // namespace morel
