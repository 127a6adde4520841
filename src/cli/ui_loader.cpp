#include "cli/ui_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console.h"

#ifndef TOVIK_MODULE_DIR_FROM_BINDIR
#define TOVIK_MODULE_DIR_FROM_BINDIR "../lib/tovik"
#endif
// The package that holds the module, when it comes in one of its own.
#ifndef TOVIK_UI_PACKAGE
#define TOVIK_UI_PACKAGE ""
#endif

namespace tovik::cli {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> executableFolder() {
    std::optional<std::string> path = executablePath();
    if (!path) return std::nullopt;
    size_t slash = path->rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return path->substr(0, slash == 0 ? 1 : slash);
}

std::optional<std::string> findUiModule() {
    std::optional<std::string> folder = executableFolder();
    if (!folder) return std::nullopt;
    // Both candidates are absolute paths, so dlopen() takes them as they are
    // and never walks LD_LIBRARY_PATH or the current directory.
    const std::vector<std::string> candidates = {
        *folder + "/" + module::kUiModuleFile,
        *folder + "/" + TOVIK_MODULE_DIR_FROM_BINDIR + "/" + module::kUiModuleFile,
    };
    for (const auto& candidate : candidates)
        if (isRegularFile(candidate)) return candidate;
    return std::nullopt;
}

int reportMissingUiModule(std::string_view what) {
    std::string message = "tovik: ";
    message += what;
    constexpr std::string_view package = TOVIK_UI_PACKAGE;
    if (!package.empty()) {
        // Installed from the command-line package alone.
        message += " is in the package ";
        message += package;
        message += ", which is not installed (sudo apt install ";
        message += package;
        message += ")\n";
        writeError(message);
        return 1;
    }
    message += " needs the Qt user-interface module (";
    message += module::kUiModuleFile;
    message += "), which this build or installation does not have; tovik --help lists what works\n";
    writeError(message);
    return 1;
}

int runUiModule(const std::string& path, const module::UiRequest& request, std::string_view what) {
    auto fail = [&](const char* reason) {
        std::string message = "tovik: ";
        message += what;
        message += " cannot load the user-interface module: ";
        std::string text = reason ? reason : "unknown error";
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        message += text;
        message += "; tovik --help lists what works\n";
        writeError(message);
        return 1;
    };
    // RTLD_NOW: a module with a missing dependency fails here, with the
    // loader's explanation, instead of at some later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(::dlerror());
    using Entry = int (*)(const module::UiRequest*);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, module::kUiEntrySymbol));
    if (!entry) return fail(::dlerror());
    // The module stays loaded until the process ends: Qt does not survive
    // being unloaded while its objects are still being torn down.
    return entry(&request);
}

}  // namespace tovik::cli
