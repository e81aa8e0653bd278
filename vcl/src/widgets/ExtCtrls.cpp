/*
 * Shows a bitmap at its own size and turns a left press and release over it into a click. The
 * widget reads the picture from its TImage when it paints and calls the image's Click, while a
 * change of the picture asks the widget to repaint.
 */
#include "vcl/ExtCtrls.h"

#include "vcl/Forms.h"
#include "vcl/Streaming.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace vcl {

class ImageWidget : public QWidget {
public:
    ImageWidget(TImage& image, QWidget* parent) : QWidget(parent), image_(image) { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const TBitmap& bitmap = image_.Picture().Bitmap();
        if (bitmap.Empty()) return;
        QPainter painter(this);
        painter.drawImage(0, 0, bitmap.Image());
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) pressed_ = true;
    }
    // Qt sends press, release, double click, release. Clearing the flag makes the second release
    // no click, so a double click gives one Click in all.
    void mouseDoubleClickEvent(QMouseEvent*) override { pressed_ = false; }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !pressed_) return;
        pressed_ = false;
        // Letting go outside the image cancels the click.
        if (rect().contains(event->position().toPoint())) Guarded([this] { image_.Click(); });
    }

private:
    TImage& image_;
    bool pressed_ = false;
};

TImage::TImage(TComponent* AOwner, TWinControl* AParent)
    : TControl(AOwner, AParent), view_(new ImageWidget(*this, ParentWidgetOf(AParent)))
{
    SetWidget(view_);
    picture_.OnChange = [this] { view_->update(); };
}

bool TImage::ReadProperty(Reader& reader, std::string_view name, const DfmValue& value)
{
    if (name == "Stretch" || name == "Center") {
        if (reader.Boolean(value)) reader.Fail("only unscaled pictures at the top-left corner are supported");
        return true;
    }
    return TControl::ReadProperty(reader, name, value);
}

}  // namespace vcl
