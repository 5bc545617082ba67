// Widgets that show one model control each. They read the control when they
// paint; the form view tells them when the control has changed.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <functional>

#include "tester/controls.h"

namespace morvil::tester {

// Twips to device-independent pixels (15 twips a pixel at 96 dpi); Qt's
// high-DPI scaling takes it from there.
int TwipsToPixels(float twips);
QRect TwipsToRect(const Geometry& g);

// A fixed colour as it is; a system colour from the application's palette.
QColor ResolveColor(const Color& color);

// Points become pixels at 96 dpi, so the text keeps its size against the
// twips layout whatever DPI the screen reports.
QFont ResolveFont(const Font& font);

// A caption drawn on the window's own surface: transparent unless the label
// has a back colour, top left, wrapping at word boundaries.
class LabelWidget : public QWidget {
 public:
  LabelWidget(const Label& label, QWidget* parent);
  // A warning, which a screen reader announces when it shows.
  bool IsAlert() const { return alert_; }
  void SetAlert(bool alert) { alert_ = alert; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const Label& label_;
  bool alert_ = false;
};

// The selection bar: a rounded rectangle whose fill is mixed with what lies
// beneath (each pixel becomes the pixel beneath AND NOT the fill colour), so
// over white it shows as yellow and dark text under it stays readable. The
// border is painted plainly over the mix.
class BarWidget : public QWidget {
 public:
  BarWidget(const Shape& shape, QWidget* parent);
  static constexpr int kCornerRadiusPx = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const Shape& shape_;
};

// A JPEG from the resources, stretched to the control's size if it differs.
class PictureWidget : public QWidget {
 public:
  PictureWidget(const Image& image, std::function<void()> onClick, QWidget* parent);
  static QString ResourcePath(const Image& image);
  const QPixmap& Pixmap() const { return pixmap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onClick_;
  QPixmap pixmap_;
  bool pressed_ = false;
};

// The three-state check box whose click is the model's: the widget never
// moves its own state, it shows the value the model holds after the click.
class ModelCheckBox : public QCheckBox {
 public:
  ModelCheckBox(std::function<void()> onClick, QWidget* parent);
  static Qt::CheckState StateFor(std::int16_t value);

 protected:
  void nextCheckState() override;

 private:
  std::function<void()> onClick_;
};

}  // namespace morvil::tester
