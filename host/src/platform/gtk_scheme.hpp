#pragma once
#include <webkit2/webkit2.h>

#include "../core/assets.hpp"
#include "../core/config.hpp"

namespace morel::gtk {

// Who may load from the private scheme: only the interface's own web view.
struct SchemeAccess {
  const HostConfig* config = nullptr;
  const AssetTable* assets = nullptr;
  WebKitWebView* interfaceView = nullptr;
};

// Serves the asset table under config.scheme. `access` must outlive the context.
void registerAssetScheme(WebKitWebContext* context, SchemeAccess* access);

}  // namespace morel::gtk
