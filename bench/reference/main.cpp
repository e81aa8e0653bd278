// The program's main window written directly in Qt Widgets: the yardstick
// the bench holds the program to. Same style, font file, texts, geometry,
// icon and tiles (decoded from the same XPM files), and the same library
// calls; without the Detect dialog, so it needs one compatible device.

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <quarlin/quarlin.h>
#include <watchdog/outcome.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "level-tiles.xpm"
#include "mainicon.xpm"

namespace {

// Shown in the memo at start; the first writeConfig() replaces it with the outcome text.
const char* const Instructions =
    "First, use the Digital I/O section to configure a DIO state. Note that this state is not immediately "
    "written to the device, instead it's saved for use by the watchdog.\n\n"
    "Then, use the slider to configure the timeout. The maximum timeout is 6553.6sec, but that would be "
    "unwieldy in a sample.\n\n"
    "Finally, click the Set button to write all of this to the device.";

constexpr int Tile = 24;
// Indexes tiles_, so the order must match the tiles in the strip from left to right: Low at x = 0,
// High at 24, Input at 48.
enum TileIndex { Low, High, Input };

// A 24 x 24 indicator that reports a click released over it.
class BitTile : public QWidget {
public:
    BitTile(QWidget* parent, std::function<void()> clicked) : QWidget(parent), clicked_(std::move(clicked)) {}

    void setPixmap(const QPixmap& pixmap)
    {
        pixmap_ = pixmap;
        // Only schedules a repaint; paintEvent() draws the new pixmap later, from the event loop.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, pixmap_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt keeps the mouse with the widget that was pressed, so the release can arrive with the
        // pointer elsewhere. The rect test lets the user cancel a click by dragging off the tile
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
    QPixmap pixmap_;
};

class MainWindow : public QWidget {
public:
    // Builds the widgets first and fills in their state last, because showLevels() reads both
    // output buttons and all sixteen tiles. Qt's parent-child ownership deletes the widgets, so
    // the pointers kept here own nothing.
    explicit MainWindow(std::int32_t device) : device_(device)
    {
        setWindowTitle(QStringLiteral("Vantrel Watchdog Sample"));
        const QImage strip(level_tiles);
        for (int i = 0; i < 3; ++i) tiles_[i] = QPixmap::fromImage(strip.copy(i * Tile, 0, Tile, Tile));

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        memo_ = new QPlainTextEdit(this);
        memo_->setReadOnly(true);
        // Has to follow setReadOnly(), which sets interaction flags of its own; this call adds
        // selection by keyboard.
        memo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        memo_->setTabChangesFocus(true);
        memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo_->setPlainText(QString::fromLatin1(Instructions));
        layout->addWidget(memo_, 1);

        auto* dio = new QGroupBox(QStringLiteral("Digital I/O"), this);
        dio->setFixedHeight(113);
        for (int port = 0; port < 2; ++port) {
            // Port A starts at x = 8 and port B at 208. Eight tiles of 24 take 192 pixels, which
            // leaves a gap of 8 between the ports.
            const int left = 8 + 200 * port;
            auto* name = new QLabel(port == 0 ? QStringLiteral("Port A") : QStringLiteral("Port B"), dio);
            name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            name->setGeometry(left, 16, 65, 17);
            for (int column = 0; column < 8; ++column) {
                // Bits run from high to low, left to right: column 0 is bit 7 for port A and bit
                // 15 for port B, column 7 is bit 0 and bit 8.
                const int bit = 8 * port + 7 - column;
                auto* number = new QLabel(QString::number(7 - column), dio);
                number->setAlignment(Qt::AlignCenter);
                number->setGeometry(left + Tile * column, 32, Tile, 13);
                bits_[bit] = new BitTile(dio, [this, bit] { toggleBit(bit); });
                bits_[bit]->setGeometry(left + Tile * column, 48, Tile, Tile);
            }
            outputs_[port] = new QPushButton(QStringLiteral("Output"), dio);
            outputs_[port]->setCheckable(true);
            // A click on the button leaves the keyboard focus where it was.
            outputs_[port]->setFocusPolicy(Qt::NoFocus);
            outputs_[port]->setGeometry(left, 80, 193, 25);
            connect(outputs_[port], &QPushButton::toggled, this, [this, port] {
                // Switching a port either way sets its eight bits to 1 and leaves the other port
                // alone: 0x12F7 becomes 0x12FF for port A. A new output therefore starts high, and
                // a port turned back into an input goes out as all ones.
                dio_ = static_cast<std::uint16_t>(dio_ | (0xFFu << (8 * port)));
                showLevels();
            });
        }
        layout->addWidget(dio);

        auto* watchdog = new QGroupBox(QStringLiteral("Watchdog"), this);
        watchdog->setFixedHeight(65);
        auto* column = new QVBoxLayout(watchdog);
        // The group box's own margins (the frame and the title) are the design's.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        timeout_ = new QLabel(watchdog);
        timeout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        timeout_->setFixedHeight(16);
        column->addWidget(timeout_);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        slider_ = new QSlider(Qt::Horizontal, watchdog);
        // The slider counts tenths of a second, the unit of the record: 0 to 600 is 0 to 60 s, and
        // a page step is one second.
        slider_->setRange(0, 600);
        slider_->setPageStep(10);
        slider_->setTickPosition(QSlider::TicksBelow);
        slider_->setTickInterval(10);
        // Reverses the keys and the wheel: Page Up lowers the value and Page Down raises it.
        slider_->setInvertedControls(true);
        // As tall as the Set button beside it, like the design's track bar.
        slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Connected before the first setValue(), which is what gives the label its text. A value
        // of 125 shows as 12.5sec.
        connect(slider_, &QSlider::valueChanged, this,
                [this](int ticks) { timeout_->setText(QStringLiteral("Timeout: %1sec").arg(ticks / 10.0)); });
        row->addWidget(slider_, 1);
        auto* set = new QPushButton(QStringLiteral("Set"), watchdog);
        set->setFixedSize(32, 32);
        set->setAutoDefault(false);
        connect(set, &QPushButton::clicked, this, [this] { writeConfig(); });
        row->addWidget(set);
        column->addLayout(row);
        layout->addWidget(watchdog);

        // Differs from the slider's initial 0, so valueChanged fires and the label reads 10sec
        // from the start.
        slider_->setValue(100);
        showLevels();
        memo_->setFocus();
        resize(408, 304);
    }

private:
    // Flips the level of one output bit; clicks on an input port's tiles do nothing. Bit 3 belongs
    // to port A (3 / 8 = 0), and flipping it turns 0xFFFF into 0xFFF7. The device sees nothing of
    // this until writeConfig().
    void toggleBit(int bit)
    {
        if (!outputs_[bit / 8]->isChecked()) return;
        dio_ = static_cast<std::uint16_t>(dio_ ^ (1u << bit));
        showLevels();
    }

    void showLevels()
    {
        for (int bit = 0; bit < 16; ++bit) {
            const bool output = outputs_[bit / 8]->isChecked();
            // The direction comes before the level: a port that isn't an output shows the Input
            // tile whatever its bits in dio_ are.
            bits_[bit]->setPixmap(tiles_[!output ? Input : ((dio_ >> bit) & 1) ? High : Low]);
        }
    }

    // Packs the state into the five bytes of the request: the timeout in tenths, low byte first,
    // the output mask (bit 0 port A, bit 1 port B), then the levels of port A and port B. With the
    // slider at 125 and port A an output with bit 3 low, the record is 7D 00 01 F7 FF.
    void writeConfig()
    {
        const auto ticks = static_cast<std::uint16_t>(slider_->value());
        std::uint8_t mask = 0;
        for (int port = 0; port < 2; ++port)
            if (outputs_[port]->isChecked()) mask |= static_cast<std::uint8_t>(1u << port);
        const std::uint8_t record[5] = {static_cast<std::uint8_t>(ticks & 0xFF), static_cast<std::uint8_t>(ticks >> 8),
                                        mask, static_cast<std::uint8_t>(dio_ & 0xFF),
                                        static_cast<std::uint8_t>(dio_ >> 8)};
        const std::uint32_t status = GenericVendorWrite(device_, 0x2E, 0, 0, sizeof record, record);
        // The text is made from the status, so success and failure both end up in the memo.
        memo_->setPlainText(QString::fromUtf8(watchdog::OutcomeText(status).c_str()));
    }

    std::int32_t device_;
    std::array<QPixmap, 3> tiles_;
    // Numbered like the bits of dio_: 0 to 7 are port A, 8 to 15 port B.
    std::array<BitTile*, 16> bits_{};
    std::array<QPushButton*, 2> outputs_{};
    QPlainTextEdit* memo_ = nullptr;
    QLabel* timeout_ = nullptr;
    QSlider* slider_ = nullptr;
    // One level per bit, port A in the low byte. All ones matches the unchecked buttons, and an
    // input port's byte stays 0xFF because toggleBit() ignores it.
    std::uint16_t dio_ = 0xFFFF;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Windows"));
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf"));
    QFont font(QStringLiteral("MS Sans Serif"));
    // In pixels, not points, so the text keeps its size against the fixed pixel geometry whatever
    // the screen's resolution.
    font.setPixelSize(11);
    QApplication::setFont(font);
    app.setWindowIcon(QIcon(QPixmap(mainicon)));

    std::uint32_t product = 0;
    const std::uint32_t status =
        QueryDeviceInfo(QUARLIN_AUTO_DEVICE_INDEX, &product, nullptr, nullptr, nullptr, nullptr);
    // A failed query is tested first, so product is compared only when the call has succeeded.
    if (status != QUARLIN_SUCCESS || (product & QUARLIN_PRODUCT_ID_MASK) != QUARLIN_PRODUCT_ID_MATCH) {
        std::fprintf(stderr, "bench_reference: no single compatible device (status %u)\n", status);
        return 1;
    }

    MainWindow window(QUARLIN_AUTO_DEVICE_INDEX);
    window.show();
    return app.exec();
}
