/*
 * Supplies the share footer's platform word; link one platformName definition only.
 */
#include "export/export_images.h"

namespace tovik::exporting {

std::string platformName() { return "Mac"; }

}  // namespace tovik::exporting
