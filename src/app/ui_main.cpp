#include <QApplication>
#include <QDir>
#include <iostream>
#include <memory>

#include "cli/ui_module.h"
#include "demo/export_images.h"

namespace {

bool isImageCommand(tovik::UiCommand command) {
    return command == tovik::UiCommand::Icon || command == tovik::UiCommand::Char;
}

const char* commandName(tovik::UiCommand command) {
    switch (command) {
        case tovik::UiCommand::App: return "the application";
        case tovik::UiCommand::Shot: return "--shot";
        case tovik::UiCommand::Share: return "--share";
        case tovik::UiCommand::Ph: return "--ph";
        case tovik::UiCommand::Icon: return "--icon";
        case tovik::UiCommand::Char: return "--char";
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

extern "C" __attribute__((visibility("default"))) int tovik_ui_main(const tovik::UiRequest* request) {
    if (request == nullptr) return 1;
    if (!isImageCommand(request->command)) {
        std::cerr << "tovik: " << commandName(request->command) << " is not built yet\n";
        return 1;
    }

    // Image commands need no display: the offscreen platform must be chosen
    // before the application object exists, or Qt looks for a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = request->argc;
    char* fallbackArgv[] = {const_cast<char*>("tovik"), nullptr};
    char** argv = request->argv;
    if (argc <= 0 || argv == nullptr) {
        argc = 1;
        argv = fallbackArgv;
    }
    // A host that already runs an application (the tests) keeps its own.
    std::unique_ptr<QApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        // Qt's own chatter (no runtime folder, no session bus) means nothing
        // to someone asking for images; only its serious errors get through.
        defaultHandler = qInstallMessageHandler(quietMessages);
        app = std::make_unique<QApplication>(argc, argv);
    }

    const std::string outDir =
        request->outDir.empty() ? QDir::currentPath().toStdString() : request->outDir;
    if (request->command == tovik::UiCommand::Icon)
        return tovik::exporting::exportIconSet(outDir, std::cout, std::cerr);
    return tovik::exporting::exportCharacterSheets(outDir, std::cout, std::cerr);
}
