#include "tester/qt/control_widgets.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>

#include <cmath>

namespace morvil::tester {

namespace {
constexpr double kTwipsPerPixel = 15.0;
constexpr double kPixelsPerPoint = 96.0 / 72.0;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

int TwipsToPixels(float twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

QRect TwipsToRect(const Geometry& g) {
  return QRect(TwipsToPixels(g.left), TwipsToPixels(g.top), TwipsToPixels(g.width),
               TwipsToPixels(g.height));
}

QColor ResolveColor(const Color& color) {
  const QPalette system = QApplication::palette();
  switch (color.system) {
    case SystemColor::None: return QColor(color.rgb.r, color.rgb.g, color.rgb.b);
    case SystemColor::WindowBackground: return system.color(QPalette::Active, QPalette::Base);
    case SystemColor::WindowText: return system.color(QPalette::Active, QPalette::Text);
    case SystemColor::ButtonFace: return system.color(QPalette::Active, QPalette::Button);
    case SystemColor::ButtonText: return system.color(QPalette::Active, QPalette::ButtonText);
    case SystemColor::GrayText: {
      // The palette's grey text may be a translucent text colour; it is laid
      // over the window background once here so every cell gets one opaque
      // colour whatever lies beneath it.
      const QColor grey = system.color(QPalette::Active, QPalette::PlaceholderText);
      const QColor base = system.color(QPalette::Active, QPalette::Base);
      const double a = grey.alphaF();
      return QColor::fromRgbF(static_cast<float>(grey.redF() * a + base.redF() * (1 - a)),
                              static_cast<float>(grey.greenF() * a + base.greenF() * (1 - a)),
                              static_cast<float>(grey.blueF() * a + base.blueF() * (1 - a)));
    }
  }
  return QColor(Qt::black);
}

QFont ResolveFont(const Font& font) {
  QFont f = QApplication::font();
  if (!font.face.empty()) f.setFamily(FromUtf8(font.face));
  f.setStyleHint(QFont::SansSerif);
  if (font.points > 0) {
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.points * kPixelsPerPoint))));
  }
  return f;
}

LabelWidget::LabelWidget(const Label& label, QWidget* parent) : QWidget(parent), label_(label) {
  setFocusPolicy(Qt::NoFocus);
}

void LabelWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (label_.BackColor()) p.fillRect(rect(), ResolveColor(*label_.BackColor()));
  p.setFont(ResolveFont(label_.GetFont()));
  p.setPen(ResolveColor(label_.ForeColor()));
  const int align = label_.Centred() ? Qt::AlignHCenter : Qt::AlignLeft;
  p.drawText(rect(), align | Qt::AlignTop | Qt::TextWordWrap, FromUtf8(label_.Caption()));
}

BarWidget::BarWidget(const Shape& shape, QWidget* parent) : QWidget(parent), shape_(shape) {
  setFocusPolicy(Qt::NoFocus);
  // A shape takes no clicks; they belong to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BarWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Hard edges: the mix must hit every pixel exactly once, and a blended
  // edge pixel would come out as neither the mix nor what lies beneath.
  p.setRenderHint(QPainter::Antialiasing, false);
  const int border = std::max(0, shape_.borderWidthPx);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(border, border, -border, -border);
  const double innerRadius = std::max(0, kCornerRadiusPx - border);

  p.setCompositionMode(QPainter::RasterOp_NotSourceAndDestination);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(shape_.fillColor.r, shape_.fillColor.g, shape_.fillColor.b));
  p.drawRoundedRect(inner, innerRadius, innerRadius);

  // The border takes the same mix as the fill: red over white shows cyan.
  if (border > 0) {
    QPen pen(QColor(shape_.borderColor.r, shape_.borderColor.g, shape_.borderColor.b));
    pen.setWidth(border);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double half = border / 2.0;
    p.drawRoundedRect(QRectF(outer).adjusted(half, half, -half, -half), kCornerRadiusPx - half,
                      kCornerRadiusPx - half);
  }
}

PictureWidget::PictureWidget(const Image& image, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)), pixmap_(ResourcePath(image)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, !pixmap_.isNull());
}

QString PictureWidget::ResourcePath(const Image& image) {
  return QStringLiteral(":/pictures/") + FromUtf8(image.picture);
}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (pixmap_.isNull()) return;
  if (pixmap_.size() != size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(rect(), pixmap_);
}

void PictureWidget::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

// A click is a press and a release of the left button on the picture.
void PictureWidget::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && onClick_) onClick_();
}

namespace {
// The caption fills the control's width almost to its end, as it does with
// the small indicator gap it was laid out for; the style's wider gap would
// cut off its last letters.
class CompactCheckBoxStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing) return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};
}  // namespace

ModelCheckBox::ModelCheckBox(std::function<void()> onClick, QWidget* parent)
    : QCheckBox(parent), onClick_(std::move(onClick)) {
  setTristate(true);
  auto* style = new CompactCheckBoxStyle;
  style->setParent(this);
  setStyle(style);
}

Qt::CheckState ModelCheckBox::StateFor(std::int16_t value) {
  switch (value) {
    case 1: return Qt::Checked;
    case 2: return Qt::PartiallyChecked;
    default: return Qt::Unchecked;
  }
}

void ModelCheckBox::nextCheckState() {
  if (onClick_) onClick_();
}

}  // namespace morvil::tester
