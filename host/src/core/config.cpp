/*
 * Assembles the start-up context: default configuration, the shell operations granted to the main
 * window, and the embedded assets.
 */
#include "config.hpp"

namespace morel {

AppContext buildAppContext() {
  AppContext context;
  context.grant.windowLabel = context.config.window.label;
  context.grant.operations = {
      "webview_list", "webview_create", "webview_close", "webview_set_position", "webview_set_size",
      "host_ready",
  };
  context.assets = &embeddedAssets();
  return context;
}

}  // namespace morel
