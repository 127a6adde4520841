// A stand-in for the Qt module: it prints the request it was handed, so the
// tests can see what the command line gathered and that the module was found
// and called at all. Its exit status comes from FAKE_UI_STATUS.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/ui_module.h"

#ifndef FAKE_UI_WITHOUT_ENTRY
namespace {

const char* commandName(tovik::module::UiCommand command) {
    switch (command) {
        case tovik::module::UiCommand::app: return "app";
        case tovik::module::UiCommand::shot: return "shot";
        case tovik::module::UiCommand::share: return "share";
        case tovik::module::UiCommand::icon: return "icon";
        case tovik::module::UiCommand::character: return "char";
        case tovik::module::UiCommand::gallery: return "ph";
    }
    return "?";
}

}  // namespace

extern "C" int tovik_ui_main(const tovik::module::UiRequest* request) {
    std::string line = "command=";
    line += commandName(request->command);
    line += " out=" + request->outDir;
    line += " dash=" + std::to_string(request->dash);
    if (request->day)
        line += " day=" + request->day->date + " projects=" +
                std::to_string(request->day->projects.size());
    else
        line += " day=none";
    if (request->statement)
        line += " statement=" + request->statement->from + ".." + request->statement->to +
                " days=" + std::to_string(request->statement->days.size());
    else
        line += " statement=none";
    line += " args=";
    for (int i = 1; i < request->argc; ++i) line += (i > 1 ? "|" : "") + std::string(request->argv[i]);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    const char* status = std::getenv("FAKE_UI_STATUS");
    return status ? std::atoi(status) : 0;
}
#else
extern "C" int tovik_ui_other_entry() { return 0; }
#endif
