#include <QClipboard>
#include <QGuiApplication>

#include "extract/day_names.h"
#include "extract/pipeline.h"
#include "model/tovik_model.h"

namespace tovik::model {

Services Services::system() {
    Services services;
    services.day = [](const std::string& date) { return extract::day(date); };
    services.statement = [](const std::string& from, const std::string& to) {
        return extract::statement(from, to);
    };
    services.today = [] { return extract::todayName(); };
    services.putOnClipboard = [](const QString& text) {
        // Without a GUI application there is no clipboard to write to.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text, QClipboard::Clipboard);
    };
    return services;
}

}  // namespace tovik::model
