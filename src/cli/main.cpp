#include <unistd.h>

#include <new>
#include <string_view>

#include "cli/front_end.h"

// With arguments the program is a command-line tool; without any, or with
// only arguments that are not flags, it is the tray application.
int main(int argc, char** argv) {
    try {
        if (argc > 1) {
            if (std::optional<int> status = tovik::cli::runCommandLine(argc, argv)) return *status;
        }
        return tovik::cli::startApplication(argc, argv);
    } catch (const std::bad_alloc&) {
        // The reader leaves out what it has no memory for, line by line;
        // running out anywhere else ends the run with a word, not an abort.
        constexpr std::string_view message = "tovik: not enough memory\n";
        if (::write(STDERR_FILENO, message.data(), message.size()) < 0) return 1;
        return 1;
    }
}
