#pragma once
// The entry into whichever platform shell CMake compiled in.
#include "../core/config.hpp"

namespace morel {

struct LaunchOptions {
  bool automation = false;   // let WebKitWebDriver drive the main web view (tests only)
  bool printReady = false;   // print when the interface's first script runs (benchmarks)
};

// Opens the main window and runs the event loop; answers the process exit status.
int runPlatform(AppContext context, const LaunchOptions& options, int argc, char** argv);

}  // namespace morel
