#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QImageWriter>
#include <QLayout>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "export/export_images.h"
#include "views/look.h"

namespace tovik::exporting {

QFont monospacedFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // Some desktops name a proportional font as their fixed one.
    font.setFamily(views::fixedPitchFamily(font));
    // Our points are the painter's logical units, so a point size (which
    // Qt converts through the device's dots per inch) would come out wrong.
    font.setPixelSize(qRound(size));
    return font;
}

QImage renderView(QWidget& view, QSizeF points, qreal pixelsPerPoint) {
    view.ensurePolished();
    if (QLayout* layout = view.layout()) layout->activate();
    const QSize size = points.isEmpty() ? view.sizeHint() : points.toSize();
    view.resize(size);
    if (QLayout* layout = view.layout()) layout->activate();

    QImage image(QSize(qRound(size.width() * pixelsPerPoint), qRound(size.height() * pixelsPerPoint)),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDevicePixelRatio(pixelsPerPoint);
    // Tell viewers the size in points: 72 dots per inch per pixel-per-point.
    const int dotsPerMeter = qRound(pixelsPerPoint * 72 / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

void settle(QWidget& view, QSizeF points) {
    // A window lays its content out before it is first shown; a view that is
    // never shown gets the same by having its layouts run and its pending
    // resize events delivered, which drawing it once does.
    view.ensurePolished();
    view.resize(points.isEmpty() ? view.sizeHint() : points.toSize());
    for (int round = 0; round < 2; ++round) {
        for (QLayout* layout : view.findChildren<QLayout*>()) layout->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        view.render(&scratch);
    }
}

std::optional<QByteArray> encodePng(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return std::nullopt;
    return bytes;
}

std::optional<std::string> makeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return error.message();
    // create_directories is content when a file already holds the name.
    if (!std::filesystem::is_directory(path, error))
        return std::make_error_code(std::errc::not_a_directory).message();
    return std::nullopt;
}

std::optional<std::string> writeFile(const std::string& path, const QByteArray& bytes) {
    // The image goes to a new file beside the target and is then renamed
    // over it: a reader never sees half an image, and a symbolic link (or
    // any other file) planted at the target is replaced, never followed.
    const std::filesystem::path target(path);
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    if (!target.has_parent_path()) temporary = "." + target.filename().string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::generic_category().message(errno);
    auto fail = [&](int error) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::generic_category().message(error);
    };
    // mkostemp makes the file private; images are for everyone to read,
    // as a file created the ordinary way would be.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return fail(errno);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data += written;
        left -= written;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::generic_category().message(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::generic_category().message(error);
    }
    return std::nullopt;
}

std::string wroteLine(const std::string& path, QSizeF points) {
    const auto w = static_cast<long long>(std::trunc(points.width()));
    const auto h = static_cast<long long>(std::trunc(points.height()));
    return "wrote " + path + "  (" + std::to_string(w) + "\u00D7" + std::to_string(h) + "pt)";
}

int exportSchemePair(const std::string& outDir, const std::string& prefix,
                     const std::function<QImage(drawing::ColorScheme)>& render, std::ostream& out,
                     std::ostream& err) {
    struct Variant {
        const char* name;
        drawing::ColorScheme scheme;
    };
    for (const Variant& v : {Variant{"light", drawing::ColorScheme::light}, Variant{"dark", drawing::ColorScheme::dark}}) {
        const QImage image = render(v.scheme);
        // An image that cannot be drawn or encoded is skipped without a word.
        const std::optional<QByteArray> png = encodePng(image);
        if (!png) continue;

        const std::string path = outDir + "/" + prefix + v.name + ".png";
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

std::string visibleControls(std::string_view text) {
    auto caret = [](std::string& out, unsigned char c) {
        out.push_back('^');
        out.push_back(c == 0x7f ? '?' : static_cast<char>(c + 0x40));
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            caret(out, c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += "M-";
            caret(out, static_cast<unsigned char>(static_cast<unsigned char>(text[++i]) - 0x80));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

class TerminalLines::Buffer : public std::stringbuf {
public:
    Buffer(std::ostream& to, bool terminal) : to_(to), terminal_(terminal) {}

    int sync() override {
        const std::string held = str();
        str(std::string());
        to_ << (terminal_ ? visibleControls(held) : held);
        to_.flush();
        return to_ ? 0 : -1;
    }

private:
    std::ostream& to_;
    bool terminal_;
};

TerminalLines::TerminalLines(std::ostream& to, bool terminal)
    : std::ostream(nullptr), buffer_(std::make_unique<Buffer>(to, terminal)) {
    rdbuf(buffer_.get());
}

TerminalLines::~TerminalLines() {
    buffer_->pubsync();
}

}  // namespace tovik::exporting
