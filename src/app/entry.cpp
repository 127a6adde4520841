#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <iostream>
#include <memory>

#include "app/application.h"
#include "app/entry.h"
#include "module/ui_module.h"
#include "export/export_images.h"
#include "extract/day_names.h"

namespace tovik::app {

namespace {

bool isImageCommand(module::UiCommand command) {
    return command == module::UiCommand::icon || command == module::UiCommand::character ||
           command == module::UiCommand::shot || command == module::UiCommand::share ||
           command == module::UiCommand::gallery;
}

const char* commandName(module::UiCommand command) {
    switch (command) {
        case module::UiCommand::app: return "the application";
        case module::UiCommand::shot: return "--shot";
        case module::UiCommand::share: return "--share";
        case module::UiCommand::gallery: return "--ph";
        case module::UiCommand::icon: return "--icon";
        case module::UiCommand::character: return "--char";
    }
    return "this command";
}

QtMessageHandler defaultHandler = nullptr;

void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        if (defaultHandler != nullptr) defaultHandler(type, context, message);
        else std::cerr << message.toStdString() << "\n";
    }
}

}  // namespace

int run(const module::UiRequest* request) {
    if (request == nullptr) return 1;
    if (request->command == module::UiCommand::app) {
        // Qt sees the program's name and nothing of the user's arguments.
        static char fallbackName[] = "tovik";
        char* name = request->argc > 0 && request->argv != nullptr ? request->argv[0] : fallbackName;
        return runApplication(name, request->instanceLock, request->instanceListener);
    }
    if (!isImageCommand(request->command)) {
        std::cerr << "tovik: " << commandName(request->command) << " is not built yet\n";
        return 1;
    }

    // Image commands need no display: the offscreen platform must be chosen
    // before the application object exists, or Qt looks for a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is given the program name only: the program's own arguments are
    // not Qt's to read (a stray "-platform xcb" would override the offscreen
    // platform and abort without a display).
    int argc = 1;
    char* programName =
        request->argc > 0 && request->argv != nullptr && request->argv[0] != nullptr ? request->argv[0]
                                                                                     : const_cast<char*>("tovik");
    char* argv[] = {programName, nullptr};
    // A host that already runs an application (the tests) keeps its own.
    std::unique_ptr<QApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        // Qt's own chatter (no runtime folder, no session bus) means nothing
        // to someone asking for images; only its serious errors get through.
        defaultHandler = qInstallMessageHandler(quietMessages);
        app = std::make_unique<QApplication>(argc, argv);
    }

    // The lines name folders the user gave; a terminal gets them with their
    // control characters made visible, as the text commands write theirs.
    exporting::TerminalLines out(std::cout, ::isatty(STDOUT_FILENO) == 1);
    exporting::TerminalLines err(std::cerr, ::isatty(STDERR_FILENO) == 1);
    const std::string outDir =
        request->outDir.empty() ? QDir::currentPath().toStdString() : request->outDir;
    if (request->command == module::UiCommand::icon)
        return exporting::exportIconSet(outDir, out, err);
    if (request->command == module::UiCommand::shot) {
        const Day day = request->day.value_or(Day::empty(extract::todayName()));
        const int status = exporting::exportReceiptShots(day, outDir, out, err);
        if (status != 0 || !request->dash) return status;
        return exporting::exportDashboardShots(day, request->statement, outDir, out, err);
    }
    if (request->command == module::UiCommand::share) {
        const Day day = request->day.value_or(Day::empty(extract::todayName()));
        return exporting::exportShare(day, outDir, QDir::currentPath().toStdString(), out, err);
    }
    if (request->command == module::UiCommand::gallery) return exporting::exportGallery(outDir, out, err);
    return exporting::exportCharacterSheets(outDir, out, err);
}

}  // namespace tovik::app
