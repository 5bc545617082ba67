// Draws the four drawer pictures of the tester window: the closed cash-drawer
// cabinet and three frames of its drawer sliding out.
//
// Every picture is rendered from one scene, with only the drawer moved, and
// each frame is cut out of its rendering at the place where the window lays
// it over the closed picture. So the cabinet at a frame's edges continues the
// closed picture pixel for pixel, and the drawer seems to slide out of it.
//
//   make_pictures <outdir>                    write the four JPEGs
//   make_pictures <outdir> --preview <dir>    also write enlarged PNG views and
//                                             the closed picture with each frame
//                                             laid over it, read back from the
//                                             JPEGs
//   make_pictures --sizes <file>...           print "<file> <width>x<height>"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <vector>

namespace {

constexpr int kClosedWidth = 252;
constexpr int kClosedHeight = 176;
// Where the window lays the frames over the closed picture, in its pixels.
const QRect kFrameArea(0, 60, 184, 116);
constexpr int kJpegQuality = 90;
// Rendered this many times larger, then averaged down: thin rims and the lock
// stay smooth at the small final size.
constexpr int kSuper = 4;

// The scene, in world units: x to the right, y up, z away from the viewer.
// The front plane is drawn at one pixel per unit; depth recedes to the upper
// right at half scale, so the front, the top and the right side show.
constexpr double kDepthScale = 0.5;
constexpr double kDepthAngle = 42.0 * std::numbers::pi / 180.0;
const double kDx = kDepthScale * std::cos(kDepthAngle);
const double kDy = kDepthScale * std::sin(kDepthAngle);

// The front's lower left corner lands far enough from the picture's left and
// bottom edges for the fully pulled drawer to stay inside the frame area, and
// its right edge stays left of the frame area's right edge.
constexpr double kOriginX = 43;
constexpr double kOriginY = 136;

constexpr double kWidth = 137;
constexpr double kHeight = 66;
constexpr double kDepth = 170;

constexpr double kPanelBottom = 1;
constexpr double kPanelTop = 50;
constexpr double kPanelThick = 6;

constexpr double kSideWall = 4;   // cabinet walls around the drawer opening
constexpr double kBaseRail = 3;
constexpr double kTrayInset = 7;  // tray sides, in from the cabinet sides
constexpr double kTrayBottom = 5;
constexpr double kTrayTop = kPanelTop - 2;
constexpr double kTrayRim = 1.6;  // the tray's metal walls, seen from above
constexpr double kTrayLength = kDepth - 8;

struct Frame {
  const char* file;
  double pull;  // how far the drawer is out, in depth units
};

constexpr std::array<Frame, 3> kFrames{{
    {"drawer_open1.jpg", 20},
    {"drawer_open2.jpg", 54},
    {"drawer_open3.jpg", 104},
}};

const QColor kOutline(104, 108, 114, 210);

// Plane mappings. Each maps two coordinates within a plane of the scene to
// picture coordinates, so rectangles, circles and gradients can be drawn in
// the plane and come out in the oblique view.
QTransform horizontalPlane(double y) {  // (x, z) at height y
  return QTransform(1, 0, kDx, -kDy, kOriginX, kOriginY - y);
}
QTransform frontalPlane(double z) {  // (x, y) at depth z
  return QTransform(1, 0, 0, -1, kOriginX + z * kDx, kOriginY - z * kDy);
}
QTransform lateralPlane(double x) {  // (z, y) at x
  return QTransform(kDx, -kDy, 0, -1, kOriginX + x, kOriginY);
}

QRectF span(double a0, double a1, double b0, double b1) {
  return QRectF(QPointF(a0, b0), QPointF(a1, b1));
}

QColor grey(int v) { return QColor(v, v + 2, v + 5); }

QLinearGradient ramp(QPointF from, QPointF to, QColor a, QColor b) {
  QLinearGradient g(from, to);
  g.setColorAt(0, a);
  g.setColorAt(1, b);
  return g;
}

class Canvas {
 public:
  explicit Canvas(QPainter& painter) : p_(painter) {}

  QPainter& painter() { return p_; }

  void plane(const QTransform& t) { p_.setTransform(t * QTransform::fromScale(kSuper, kSuper)); }

  QPen outlinePen(double width = 0.55, QColor color = kOutline) const {
    QPen pen(color, width * kSuper);
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
  }

  void face(const QTransform& t, const QRectF& r, const QBrush& fill, bool outlined = true) {
    plane(t);
    p_.setPen(outlined ? outlinePen() : QPen(Qt::NoPen));
    p_.setBrush(fill);
    p_.drawRect(r);
  }

  void line(const QTransform& t, QPointF a, QPointF b, QColor color, double width) {
    plane(t);
    p_.setPen(outlinePen(width, color));
    p_.drawLine(a, b);
  }

 private:
  QPainter& p_;
};

// Box blur, three passes, on a premultiplied black shadow layer.
void blurShadow(QImage& layer, int radius) {
  const int w = layer.width();
  const int h = layer.height();
  std::vector<float> a(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
    for (int x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = static_cast<float>(qAlpha(row[x]));
  }
  std::vector<float> tmp(a.size());
  auto pass = [&](int count, int stride, int lines, int lineStride) {
    for (int l = 0; l < lines; ++l) {
      const size_t base = static_cast<size_t>(l) * lineStride;
      float sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += a[base + static_cast<size_t>(std::clamp(i, 0, count - 1)) * stride];
      for (int i = 0; i < count; ++i) {
        tmp[base + static_cast<size_t>(i) * stride] = sum / static_cast<float>(2 * radius + 1);
        const int out = std::clamp(i - radius, 0, count - 1);
        const int in = std::clamp(i + radius + 1, 0, count - 1);
        sum += a[base + static_cast<size_t>(in) * stride] - a[base + static_cast<size_t>(out) * stride];
      }
    }
    a.swap(tmp);
  };
  for (int k = 0; k < 3; ++k) {
    pass(w, 1, h, w);
    pass(h, w, w, 1);
  }
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int v = std::clamp(static_cast<int>(std::lround(a[static_cast<size_t>(y) * w + x])), 0, 255);
      row[x] = qRgba(0, 0, 0, v);
    }
  }
}

// Soft contact shadow on the counter under the cabinet and the pulled drawer.
// The cabinet's part always covers the closed drawer's place, so the shadow
// right of the frame area is the same in every picture.
void drawShadow(QPainter& target, double pull) {
  QImage layer(target.device()->width(), target.device()->height(), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    Canvas c(p);
    const QTransform ground = horizontalPlane(0) * QTransform::fromTranslate(1.2, 0.8);
    c.face(ground, span(0, kWidth, -kPanelThick, kDepth), Qt::black, false);
    if (pull > 0) c.face(ground, span(0, kWidth, -pull - kPanelThick, 0), Qt::black, false);
  }
  blurShadow(layer, 2 * kSuper);
  target.save();
  target.resetTransform();
  target.setOpacity(0.24);
  target.drawImage(0, 0, layer);
  target.restore();
}

void drawCabinet(Canvas& c) {
  QPainter& p = c.painter();

  c.face(horizontalPlane(kHeight), span(0, kWidth, 0, kDepth),
         ramp({0, 0}, {0, kDepth}, grey(238), grey(224)));
  c.face(lateralPlane(kWidth), span(0, kDepth, 0, kHeight),
         ramp({0, kHeight}, {kDepth, 0}, grey(192), grey(172)));
  c.face(frontalPlane(0), span(0, kWidth, 0, kHeight),
         ramp({0, kHeight}, {0, 0}, grey(224), grey(208)));

  // The opening the drawer slides in, dark inside: its floor and its left
  // wall catch a little light near the front.
  const QRectF opening = span(kSideWall, kWidth - kSideWall, kBaseRail, kPanelTop - 1);
  c.face(frontalPlane(0), opening, grey(40));
  p.save();
  c.plane(frontalPlane(0));
  p.setClipRect(opening);
  c.face(horizontalPlane(kBaseRail), span(kSideWall, kWidth - kSideWall, 0, kDepth),
         ramp({0, 0}, {0, kDepth * 0.5}, grey(92), grey(34)), false);
  c.face(lateralPlane(kSideWall), span(0, kDepth, kBaseRail, kPanelTop - 1),
         ramp({0, 0}, {kDepth * 0.5, 0}, grey(104), grey(38)), false);
  p.restore();

  // Light catches the front top edge and the top's right edge.
  c.line(frontalPlane(0), {0.4, kHeight - 0.5}, {kWidth - 0.4, kHeight - 0.5}, QColor(255, 255, 255, 170), 0.7);
  c.line(horizontalPlane(kHeight), {kWidth - 0.6, 0.8}, {kWidth - 0.6, kDepth - 0.8}, QColor(255, 255, 255, 120), 0.6);
  // A seam where the lid meets the body, running round the front and the side.
  const double seam = kHeight - 7;
  c.line(frontalPlane(0), {0, seam}, {kWidth, seam}, QColor(120, 124, 130, 150), 0.5);
  c.line(lateralPlane(kWidth), {0, seam}, {kDepth, seam}, QColor(110, 114, 120, 150), 0.5);
}

struct Well {
  QRectF opening;  // (x, z) in the tray's own z, 0 at its front
  double depth;
  double corner;
};

// One compartment of the insert: seen from above and in front, its floor,
// its back wall and its left wall show through its opening.
template <typename Contents>
void drawWell(Canvas& c, double pull, const Well& well, Contents contents) {
  QPainter& p = c.painter();
  const QRectF o = well.opening.translated(0, -pull);
  const double floorY = kTrayTop - well.depth;
  p.save();
  c.plane(horizontalPlane(kTrayTop));
  QPainterPath hole;
  hole.addRoundedRect(o, well.corner, well.corner);
  p.setClipPath(hole, Qt::IntersectClip);
  c.face(horizontalPlane(floorY), o.adjusted(-2, -2, 2, 2),
         ramp({0, o.top()}, {0, o.bottom()}, grey(64), grey(44)), false);
  c.face(frontalPlane(o.bottom()), span(o.left(), o.right(), floorY, kTrayTop), grey(58), false);
  c.face(lateralPlane(o.left()), span(o.top(), o.bottom(), floorY, kTrayTop),
         ramp({0, kTrayTop}, {0, floorY}, grey(96), grey(70)), false);
  contents(o, floorY);
  p.restore();
  c.plane(horizontalPlane(kTrayTop));
  p.setPen(c.outlinePen(0.5, QColor(40, 42, 46, 220)));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hole);
}

void drawCoin(Canvas& c, double x, double z, double y, double r, QColor face) {
  QPainter& p = c.painter();
  c.plane(horizontalPlane(y - 1.2));
  p.setPen(Qt::NoPen);
  p.setBrush(face.darker(150));
  p.drawEllipse(QPointF(x, z), r, r);
  c.plane(horizontalPlane(y));
  QRadialGradient g(QPointF(x - r * 0.35, z - r * 0.35), r * 1.4);
  g.setColorAt(0, face.lighter(125));
  g.setColorAt(1, face.darker(115));
  p.setBrush(g);
  p.setPen(c.outlinePen(0.4, face.darker(170)));
  p.drawEllipse(QPointF(x, z), r, r);
  p.setPen(c.outlinePen(0.35, face.darker(135)));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(x, z), r * 0.72, r * 0.72);
}

void drawNotes(Canvas& c, const QRectF& o, double floorY, QColor paper) {
  QPainter& p = c.painter();
  for (int i = 0; i < 3; ++i) {
    const double y = floorY + 1.0 + 1.1 * i;
    const QRectF note = o.adjusted(1.6 + 0.5 * (2 - i), 2.5 + i, -1.6 - 0.4 * i, -3);
    const QColor tone = i == 2 ? paper : paper.darker(112 + 6 * (2 - i));
    c.face(horizontalPlane(y), note, tone, false);
    c.plane(horizontalPlane(y));
    p.setPen(c.outlinePen(0.35, paper.darker(150)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(note);
  }
  // The printed pattern of the top note: a frame and an oval.
  const double y = floorY + 1.0 + 2.2;
  const QRectF top = o.adjusted(1.6, 4.5, -2.4, -3);
  c.plane(horizontalPlane(y));
  p.setPen(c.outlinePen(0.4, paper.darker(135)));
  p.setBrush(Qt::NoBrush);
  p.drawRect(top.adjusted(1.5, 3, -1.5, -3));
  p.setBrush(paper.darker(120));
  p.setPen(Qt::NoPen);
  const QPointF mid(top.center().x(), top.top() + 20);
  p.drawEllipse(mid, top.width() * 0.22, 7);

  // The spring clip that holds the notes down, near the front of the bin.
  const QRectF plate(QPointF(o.left() + 3, o.top() + 7), QPointF(o.right() - 3, o.top() + 15));
  c.face(horizontalPlane(floorY + 3.6), plate.translated(-0.8, 1.5), QColor(0, 0, 0, 70), false);
  c.plane(horizontalPlane(kTrayTop - 2));
  p.setPen(c.outlinePen(0.45, QColor(96, 100, 106)));
  p.setBrush(ramp(plate.topLeft(), plate.bottomRight(), QColor(236, 238, 241), QColor(170, 174, 180)));
  p.drawRoundedRect(plate, 1.5, 1.5);
  p.setPen(c.outlinePen(0.5, QColor(255, 255, 255, 200)));
  p.drawLine(QPointF(plate.left() + 1.5, plate.top() + 1.2), QPointF(plate.right() - 1.5, plate.top() + 1.2));
}

// The tray's part that is out of the cabinet, from the back of the drawer
// front to the cabinet's front plane.
void drawTray(Canvas& c, double pull) {
  QPainter& p = c.painter();
  const double x0 = kTrayInset;
  const double x1 = kWidth - kTrayInset;

  QLinearGradient side({-pull, 0}, {0, 0});
  side.setColorAt(0, grey(196));
  side.setColorAt(std::max(0.0, 1 - 14 / pull), grey(184));
  side.setColorAt(1, grey(112));
  c.face(lateralPlane(x1), span(-pull, 0, kTrayBottom, kTrayTop), side);

  p.save();
  c.plane(horizontalPlane(kTrayTop));
  p.setClipRect(span(x0, x1, -pull, 0));

  c.face(horizontalPlane(kTrayTop), span(x0, x1, -pull, kTrayLength - pull), grey(200), false);
  const double ix0 = x0 + kTrayRim;
  const double ix1 = x1 - kTrayRim;
  c.face(horizontalPlane(kTrayTop), span(ix0, ix1, kTrayRim - pull, kTrayLength - pull), grey(92), false);

  // Coin cups along the front, note bins behind them.
  constexpr double wall = 2.0;
  constexpr double kCupsEnd = 44;
  constexpr int cups = 6;
  const double cupWidth = (ix1 - ix0 - wall * (cups + 1)) / cups;
  const std::array<QColor, 3> metals{QColor(196, 198, 202), QColor(204, 172, 96), QColor(184, 118, 78)};
  for (int i = 0; i < cups; ++i) {
    const double cx = ix0 + wall + i * (cupWidth + wall);
    const Well cup{span(cx, cx + cupWidth, kTrayRim + wall, kCupsEnd), 5, 3.5};
    drawWell(c, pull, cup, [&](const QRectF& o, double floorY) {
      const QColor metal = metals[static_cast<size_t>((i * 2 + 1) % 3)];
      const int coins = 1 + (i * 5 + 2) % 3;
      for (int k = 0; k < coins; ++k) {
        const double r = std::min(6.5, o.width() * 0.36) - (i % 2) * 0.8;
        drawCoin(c, o.center().x() + (k - 1) * 1.6 + (i % 3 - 1) * 0.8,
                 o.top() + o.height() * 0.42 + k * 4.5, floorY + 1.5 + 1.3 * k, r, metal);
      }
    });
  }
  constexpr int bins = 4;
  const double binWidth = (ix1 - ix0 - wall * (bins + 1)) / bins;
  const std::array<QColor, bins> papers{QColor(184, 206, 170), QColor(172, 192, 214), QColor(222, 200, 160),
                                        QColor(200, 182, 206)};
  for (int i = 0; i < bins; ++i) {
    const double bx = ix0 + wall + i * (binWidth + wall);
    const Well bin{span(bx, bx + binWidth, kCupsEnd + wall, kTrayLength - kTrayRim - wall), 12, 1.5};
    drawWell(c, pull, bin, [&](const QRectF& o, double floorY) { drawNotes(c, o, floorY, papers[i]); });
  }

  // Light fades under the cabinet's front.
  QLinearGradient shade({0, -16}, {0, 0});
  shade.setColorAt(0, QColor(0, 0, 0, 0));
  shade.setColorAt(1, QColor(0, 0, 0, 120));
  c.face(horizontalPlane(kTrayTop), span(x0, x1, -16, 0), shade, false);
  p.restore();

  c.plane(horizontalPlane(kTrayTop));
  p.setPen(c.outlinePen());
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(x1, -pull), QPointF(x1, 0));
  p.drawLine(QPointF(x0, -pull), QPointF(x0, 0));
}

void drawLock(Canvas& c, double zFront) {
  QPainter& p = c.painter();
  const QPointF at(kWidth * 0.5, kPanelBottom + (kPanelTop - kPanelBottom) * 0.56);
  c.plane(frontalPlane(zFront));

  // The lock sits a little proud: a soft shadow to the lower right.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 45));
  p.drawEllipse(at + QPointF(0.8, -0.9), 7.4, 7.4);

  QLinearGradient ring(at + QPointF(-6, 6), at + QPointF(6, -6));
  ring.setColorAt(0, QColor(250, 251, 252));
  ring.setColorAt(0.55, QColor(170, 174, 180));
  ring.setColorAt(1, QColor(120, 124, 130));
  p.setBrush(ring);
  p.setPen(c.outlinePen(0.5, QColor(90, 94, 100)));
  p.drawEllipse(at, 6.8, 6.8);

  QLinearGradient core(at + QPointF(-4, 4), at + QPointF(4, -4));
  core.setColorAt(0, QColor(128, 132, 138));
  core.setColorAt(1, QColor(214, 217, 221));
  p.setBrush(core);
  p.setPen(c.outlinePen(0.4, QColor(100, 104, 110)));
  p.drawEllipse(at, 4.4, 4.4);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(34, 35, 38));
  p.drawRoundedRect(QRectF(at.x() - 0.7, at.y() - 2.9, 1.4, 5.8), 0.6, 0.6);
}

// The drawer front: its top and right edges show, and its face carries the
// lock and a grip along the bottom.
void drawPanel(Canvas& c, double pull) {
  QPainter& p = c.painter();
  const double zBack = -pull;
  const double zFront = zBack - kPanelThick;

  c.face(horizontalPlane(kPanelTop), span(0, kWidth, zFront, zBack), grey(242));
  c.face(lateralPlane(kWidth), span(zFront, zBack, kPanelBottom, kPanelTop), grey(180));
  c.face(frontalPlane(zFront), span(0, kWidth, kPanelBottom, kPanelTop),
         ramp({0, kPanelTop}, {0, kPanelBottom}, grey(228), grey(210)));

  const QTransform front = frontalPlane(zFront);
  c.line(front, {0.4, kPanelTop - 0.5}, {kWidth - 0.4, kPanelTop - 0.5}, QColor(255, 255, 255, 190), 0.7);
  // The grip: a shallow recess under the bottom edge.
  c.face(front, span(kWidth * 0.22, kWidth * 0.78, kPanelBottom, kPanelBottom + 4),
         ramp({0, kPanelBottom + 4}, {0, kPanelBottom}, grey(176), grey(200)));
  c.line(front, {kWidth * 0.22, kPanelBottom + 4}, {kWidth * 0.78, kPanelBottom + 4}, QColor(110, 114, 120, 200),
         0.5);

  drawLock(c, zFront);
  p.resetTransform();
}

QImage renderScene(double pull) {
  QImage image(kClosedWidth * kSuper, kClosedHeight * kSuper, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Canvas c(p);
    drawShadow(p, pull);
    drawCabinet(c);
    if (pull > 0) drawTray(c, pull);
    drawPanel(c, pull);
  }
  return image.scaled(kClosedWidth, kClosedHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGB32);
}

bool save(const QImage& image, const QString& path) {
  if (image.save(path, "JPEG", kJpegQuality)) return true;
  std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
  return false;
}

bool writePreviews(const QDir& out, const QDir& preview) {
  constexpr int zoom = 3;
  auto enlarged = [](const QImage& i) { return i.scaled(i.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation); };
  const QImage closed(out.filePath("drawer_closed.jpg"));
  if (closed.isNull()) return false;
  bool ok = enlarged(closed).save(preview.filePath("drawer_closed.png"));
  for (const Frame& f : kFrames) {
    const QImage frame(out.filePath(f.file));
    if (frame.isNull()) return false;
    const QString stem = QString::fromLatin1(f.file).chopped(4);
    ok = enlarged(frame).save(preview.filePath(stem + ".png")) && ok;
    QImage mock = closed.convertToFormat(QImage::Format_RGB32);
    {
      QPainter p(&mock);
      p.drawImage(kFrameArea.topLeft(), frame);
    }
    ok = enlarged(mock).save(preview.filePath(stem + "_over_closed.png")) && ok;
  }
  return ok;
}

int printSizes(int argc, char** argv) {
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    QImageReader reader(QString::fromLocal8Bit(argv[i]));
    const QSize size = reader.size();
    if (!size.isValid()) {
      std::fprintf(stderr, "make_pictures: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s %dx%d\n", argv[i], size.width(), size.height());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Plugins (the JPEG writer) are found through the application object.
  QCoreApplication app(argc, argv);

  if (argc >= 2 && std::string_view(argv[1]) == "--sizes") return printSizes(argc, argv);
  if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--preview")) {
    std::fprintf(stderr, "usage: make_pictures <outdir> [--preview <pngdir>]\n"
                         "       make_pictures --sizes <file>...\n");
    return 2;
  }

  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "make_pictures: cannot create %s\n", argv[1]);
    return 1;
  }

  bool ok = save(renderScene(0), out.filePath("drawer_closed.jpg"));
  for (const Frame& f : kFrames) ok = save(renderScene(f.pull).copy(kFrameArea), out.filePath(f.file)) && ok;
  if (!ok) return 1;

  if (argc == 4) {
    const QDir preview(QString::fromLocal8Bit(argv[3]));
    if (!QDir().mkpath(preview.path()) || !writePreviews(out, preview)) {
      std::fprintf(stderr, "make_pictures: cannot write the previews to %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}
