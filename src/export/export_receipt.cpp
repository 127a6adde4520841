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
    struct Variant {
        const char* name;
        drawing::ColorScheme scheme;
    };
    for (const Variant& v : {Variant{"light", drawing::ColorScheme::light}, Variant{"dark", drawing::ColorScheme::dark}}) {
        const QImage image = renderReceipt(day, v.scheme);
        // An image that cannot be drawn or encoded is skipped without a word.
        const std::optional<QByteArray> png = encodePng(image);
        if (!png) continue;

        const std::string path = outDir + "/tovik-receipt-" + v.name + ".png";
        std::optional<std::string> failure = makeFolder(outDir);
        if (!failure) failure = writeFile(path, *png);
        if (failure) {
            err << "FAILED to write " << path << ": " << *failure << "\n";
            err.flush();
            return 1;
        }
        out << wroteLine(path, image.deviceIndependentSize()) << "\n";
        out.flush();
    }
    return 0;
}

}  // namespace tovik::exporting
