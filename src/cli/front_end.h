#pragma once

#include <optional>

// The command-line front end: decides what the process arguments ask for.
namespace tovik::cli {

// Runs what the arguments (argv[1] onwards) ask for and returns the exit
// status: 0 handled, 2 arguments rejected, or the status of an image
// command. Returns nothing when the arguments ask for nothing and none of
// them looks like a flag; the caller then starts the application.
std::optional<int> runCommandLine(int argc, char** argv);

// Starts the application through the user-interface module and returns its
// exit status.
int startApplication(int argc, char** argv);

}  // namespace tovik::cli
