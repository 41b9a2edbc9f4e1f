/*
 * Starts the host: reads the launch flags, builds the application context on a dedicated thread
 * with an 8 MiB stack, waits for that thread, then hands the context to the platform shell and
 * returns its exit status. A failure at either stage prints to standard error and gives status
 * 101.
 */
#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "core/config.hpp"
#include "platform/platform.hpp"

namespace morel {

namespace {

constexpr int kFatalStatus = 101;
// Set explicitly on the creating thread, so context creation gets this stack whatever the
// process's own stack limit is.
constexpr std::size_t kContextStack = 8u << 20;  // 8 MiB, whatever `ulimit -s` says

void* createContext(void* out) {
  try {
    *static_cast<AppContext*>(out) = buildAppContext();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morel: the generated application context failed during its creation: %s\n", e.what());
    // _Exit ends the whole process here, because an exception cannot travel out of a thread start
    // routine back to run().
    std::_Exit(kFatalStatus);
  } catch (...) {
    std::fprintf(stderr, "morel: the generated application context failed during its creation\n");
    std::_Exit(kFatalStatus);
  }
  return nullptr;
}

LaunchOptions parseOptions(int argc, char** argv) {
  LaunchOptions options;
  // Starts at 1 to skip the program name; unrecognized arguments are ignored and flags may repeat.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    else if (arg == "--print-ready") options.printReady = true;
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  const LaunchOptions options = parseOptions(argc, argv);

  AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, createContext, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return kFatalStatus;
  }
  pthread_setname_np(thread, "gen-app-context");
  // The join must come before any use of context, since the thread is what fills it in.
  pthread_join(thread, nullptr);

  try {
    return runPlatform(std::move(context), options, argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morel: an error occurred while running the application: %s\n", e.what());
    return kFatalStatus;
  }
}

}  // namespace morel
