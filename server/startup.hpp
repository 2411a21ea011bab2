// Start-up: everything from the process's first step until it serves.
#pragma once

namespace site {

// Runs the start-up steps and then serves forever; throws when start-up fails.
[[noreturn]] void runServer();

}  // namespace site
