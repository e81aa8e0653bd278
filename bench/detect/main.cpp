// The program's Detect dialog written directly in Qt Widgets: the yardstick
// for its Redetect. Same style, font, geometry and texts, the same scan of
// the same indices behind a busy cursor; shown at once, without the main
// window, and a Redetect click scans again.

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <quarlin/compatibility.h>
#include <quarlin/quarlin.h>
#include <watchdog/devices.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>

namespace {

// The cursor reaches the display at once, before the scan and after it.
void SetBusy(bool busy)
{
    // Override cursors form a stack: each call with true needs one with false, or the wait cursor
    // stays.
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    // Without the flush the change could sit in the connection's buffer during the scan, which
    // blocks the event loop. On a platform other than X11 the interface is null and nothing is
    // flushed.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* connection = x11->connection()) xcb_flush(connection);
}

class DetectDialog : public QWidget {
public:
    DetectDialog()
    {
        setWindowTitle(QStringLiteral("Detect"));
        list_ = new QListWidget(this);
        list_->setGeometry(8, 8, 161, 153);
        auto* go = new QPushButton(QStringLiteral("Go"), this);
        go->setGeometry(184, 8, 89, 25);
        auto* redetect = new QPushButton(QStringLiteral("Redetect"), this);
        redetect->setGeometry(184, 40, 89, 25);
        memo_ = new QPlainTextEdit(this);
        memo_->setGeometry(16, 176, 257, 121);
        QObject::connect(redetect, &QPushButton::clicked, this, [this] { scan(); });
        resize(280, 309);
        // Scanned before show(), so the dialog appears with its list filled. list_ and memo_ must
        // exist by now, as scan() writes to both.
        scan();
        list_->setCurrentRow(0);
    }

private:
    // Runs on the GUI thread, so other events wait until it is done. Each pass of the loop adds
    // one row whatever the outcome, which keeps row number and device index equal.
    void scan()
    {
        list_->clear();
        bool found = false;
        SetBusy(true);
        const std::uint32_t mask = GetDevices();
        for (std::int32_t i = 0; i < watchdog::ScannedIndices; ++i) {
            // Bit i stands for index i: a mask of 0x05 has indices 0 and 2 queried, and the other
            // rows say that there is no device.
            if ((mask & (1u << i)) == 0) {
                list_->addItem(QStringLiteral("<no device at this Index>"));
                continue;
            }
            std::uint32_t product = 0;
            const std::uint32_t status = QueryDeviceInfo(i, &product, nullptr, nullptr, nullptr, nullptr);
            if (status != QUARLIN_SUCCESS) {
                list_->addItem(QStringLiteral("<query failed: error %1>").arg(static_cast<std::int32_t>(status)));
            } else if (!quarlin::IsCompatibleProduct(product)) {
                list_->addItem(QStringLiteral("<not for this sample>"));
            } else {
                found = true;
                // Room enough for any product value: 13 characters of text, at most 8 hex digits
                // and the final null make 22.
                char label[32];
                std::snprintf(label, sizeof label, "Product ID 0x%04X", product);
                list_->addItem(QString::fromLatin1(label));
            }
        }
        SetBusy(false);
        // The memo is not cleared as the list is, so each scan adds its message below the earlier
        // ones.
        memo_->appendPlainText(found ? QStringLiteral("Select the device you want to work with and click Go.")
                                     : QStringLiteral("No compatible devices found; your device may not be "
                                                      "installed, or may not be installed properly. Click Redetect "
                                                      "to check again."));
    }

    QListWidget* list_;
    QPlainTextEdit* memo_;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Windows"));
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
    QFont font(QStringLiteral("MS Sans Serif"));
    // A size in pixels, not points, keeps the text the same height whatever the screen's
    // resolution setting.
    font.setPixelSize(11);
    // Set before the dialog is built, so that its widgets start with this font.
    QApplication::setFont(font);
    DetectDialog dialog;
    dialog.show();
    return app.exec();
}
