#include "cli/front_end.h"

// With arguments the program is a command-line tool; without any, or with
// only arguments that are not flags, it is the tray application.
int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::optional<int> status = tovik::cli::runCommandLine(argc, argv)) return *status;
    }
    return tovik::cli::startApplication(argc, argv);
}
