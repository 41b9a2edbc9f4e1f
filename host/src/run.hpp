#pragma once

namespace morel {

// Starts the host and returns the process exit status when the application ends.
// Fatal start-up and run failures print to standard error and give status 101.
int run(int argc, char** argv);

}  // namespace morel
