#include "export/export_images.h"
#include "model/tovik_model.h"
#include "views/receipt_view.h"

namespace tovik::exporting {

QImage renderReceipt(const Day& day, drawing::ColorScheme scheme, qreal margin) {
    // A model holding the day, never loading: nothing is read, nothing copied.
    model::Services services = model::Services::system();
    services.day = nullptr;
    services.statement = nullptr;
    services.putOnClipboard = nullptr;
    model::TovikModel model(day, std::nullopt, std::move(services));

    views::ReceiptView::Options options;
    options.animateReveal = false;  // a still image is always fully printed
    options.margin = margin;
    views::ReceiptView view(&model, options);
    view.setColorScheme(scheme);
    return renderView(view, QSizeF(), kImagePixelsPerPoint);
}

int exportReceiptShots(const Day& day, const std::string& outDir, std::ostream& out, std::ostream& err) {
    return exportSchemePair(
        outDir, "tovik-receipt-", [&](drawing::ColorScheme scheme) { return renderReceipt(day, scheme); }, out,
        err);
}

}  // namespace tovik::exporting
