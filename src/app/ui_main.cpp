#include "app/entry.h"
#include "module/ui_module.h"

// The one symbol the module exports: the executable looks it up by name.
extern "C" int tovik_ui_main(const tovik::module::UiRequest* request) {
    return tovik::app::run(request);
}
