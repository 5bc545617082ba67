#include "plot/qt/diagram_file.h"

#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

#include <cmath>

#include "plot/qt/scene_painter.h"

namespace morvil::plot {

std::optional<DiagramFormat> DiagramFormatFor(const std::string& path) {
  const QString name = QString::fromStdString(path);
  if (name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) return DiagramFormat::Svg;
  if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return DiagramFormat::Png;
  return std::nullopt;
}

std::string WriteDiagram(const std::string& path, const Scene& scene, const std::string& title) {
  const std::optional<DiagramFormat> format = DiagramFormatFor(path);
  if (!format) return "cannot write " + path + ": the name must end in .svg or .png";
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    return "cannot write " + path + ": " + file.errorString().toStdString();
  }
  const QSize size(static_cast<int>(std::ceil(scene.width)), static_cast<int>(std::ceil(scene.height)));
  if (*format == DiagramFormat::Svg) {
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setResolution(96);
    svg.setTitle(QString::fromStdString(title));
    svg.setDescription(QStringLiteral("Timing diagram of the port accesses of a Morvil run"));
    QPainter painter;
    if (!painter.begin(&svg)) return "cannot write " + path + ": the SVG could not be started";
    PaintScene(painter, scene);
    painter.end();
  } else {
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return "cannot write " + path + ": the picture is too large for memory";
    QPainter painter(&image);
    PaintScene(painter, scene);
    painter.end();
    if (!image.save(&file, "PNG")) {
      file.cancelWriting();
      return "cannot write " + path + ": " + file.errorString().toStdString();
    }
  }
  if (!file.commit()) return "cannot write " + path + ": " + file.errorString().toStdString();
  return {};
}

}  // namespace morvil::plot
