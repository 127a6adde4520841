#pragma once

#include <optional>
#include <string>

#include "records/records.h"

// The boundary between the command line and the Qt user-interface module.
// The module is a shared library that the executable loads only when the
// application or an image command is asked for, so text commands never pay
// for Qt. Both sides are built by the same compiler from the same tree, so
// the request can carry C++ values.
namespace tovik::module {

enum class UiCommand { app, shot, share, icon, character, gallery };

struct UiRequest {
    UiCommand command = UiCommand::app;
    std::string outDir;                  // image commands: where files go
    std::optional<Day> day;              // --shot, --share
    std::optional<Statement> statement;  // --shot --dash
    bool dash = false;
    int argc = 0;  // the process arguments, for QApplication
    char** argv = nullptr;
    // The application: the one-instance lock and the listening socket of
    // the command channel, claimed by the executable before the module was
    // loaded; -1 when there are none. The module owns them from then on.
    int instanceLock = -1;
    int instanceListener = -1;
};

// File name of the module and the symbol it exports.
inline constexpr const char* kUiModuleFile = "libtovik-ui.so";
inline constexpr const char* kUiEntrySymbol = "tovik_ui_main";

}  // namespace tovik::module

// Runs the request and returns the process exit status.
extern "C" __attribute__((visibility("default"))) int tovik_ui_main(const tovik::module::UiRequest* request);
