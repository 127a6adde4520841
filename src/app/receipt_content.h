#pragma once

#include <QPainterPath>
#include <QSizeF>
#include <functional>

class QWidget;

namespace tovik::model {
class TovikModel;
namespace settings {
class Store;
}
}

namespace tovik::app {

// The receipt as the panel shows it, for the shared model. `settings` keeps
// the day whose print-out was last played; `onHide` is the hide button.
QWidget* makeReceiptContent(model::TovikModel& model, model::settings::Store& settings, std::function<void()> onHide);

// The receipt's outline at a given size: the torn paper's teeth at the top
// and the bottom.
QPainterPath receiptOutline(const QSizeF& size);

}  // namespace tovik::app
