#pragma once

// The tray application's entry: runs until the user quits and returns the
// process's exit status. `programName` is all of the command line Qt sees.
// `instanceLock` and `instanceListener` are the claimed one-instance lock
// and the command channel's listening socket (-1 without them); the
// application owns them from here.
namespace tovik::app {

int runApplication(char* programName, int instanceLock = -1, int instanceListener = -1);

}  // namespace tovik::app
