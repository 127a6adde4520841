#pragma once

// The tray application's entry: runs until the user quits and returns the
// process's exit status. `programName` is all of the command line Qt sees.
namespace tovik::app {

int runApplication(char* programName);

}  // namespace tovik::app
