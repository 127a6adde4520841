#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "module/ui_module.h"

// Loading the Qt user-interface module at run time, so that the text
// commands never map Qt into the process.
namespace tovik::cli {

// The running executable's path, with symbolic links resolved, or nothing
// when the platform cannot tell. One implementation per platform.
std::optional<std::string> executablePath();

// The folder that holds the running executable, with symbolic links
// resolved, or nothing when the platform cannot tell.
std::optional<std::string> executableFolder();

// Where the module is: beside the executable (the build tree), else in the
// installed library folder relative to it. Neither the library search path
// nor the current directory is consulted: a module found there could be
// anyone's. Nothing when neither file exists.
std::optional<std::string> findUiModule();

// Writes the one-line explanation for a build or installation without the
// module to standard error (naming the package to install, when the build
// says which one holds the module) and returns the exit status for it (1). `what`
// names what was asked for, e.g. "--shot" or "the tray application".
int reportMissingUiModule(std::string_view what);

// Loads the module at `path` and runs the request on the calling thread.
// Returns the module's exit status, or 1 after a one-line message when the
// module cannot be loaded.
int runUiModule(const std::string& path, const module::UiRequest& request, std::string_view what);

}  // namespace tovik::cli
