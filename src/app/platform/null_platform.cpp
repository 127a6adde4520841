// Desktops without an implementation of their own: the panel, the tray icon
// and the menu work through Qt alone; the hot key and the pinning to every
// desktop are quietly missing.
#include "app/platform/platform.h"

namespace tovik::app::platform {

namespace {

class NullPlatform : public Platform {
public:
    bool registerHotKey(std::function<void()>) override { return false; }
    void keepOnAllDesktops(QWidget*) override {}
    std::optional<QColor> trayTextColour() override { return std::nullopt; }
    bool hasCompositor() override { return true; }
    void releaseFreedMemory() override {}
    void onTerminationRequest(std::function<void()>) override {}
};

}  // namespace

DisplayCheck checkDisplay() {
    // Qt finds the platform's own window system.
    return DisplayCheck{true, {}};
}

std::unique_ptr<Platform> create() {
    return std::make_unique<NullPlatform>();
}

}  // namespace tovik::app::platform
