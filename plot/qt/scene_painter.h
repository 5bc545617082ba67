// Paints a laid-out diagram with QPainter, on any paint device.
#pragma once

#include <QFont>
#include <QPainter>

#include "plot/scene.h"

namespace morvil::plot {

QFont FontFor(TextFont font);
QColor ColorFor(Ink ink);

// Text widths as the painter will draw them.
MeasureText QtMeasure();

// The diagram laid out for painting with Qt.
Scene LayOutWithQt(const Diagram& diagram, const SceneOptions& options);

void PaintScene(QPainter& painter, const Scene& scene);

}  // namespace morvil::plot
