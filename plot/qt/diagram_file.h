// A laid-out diagram written to a file, SVG or PNG by the file's suffix.
#pragma once

#include <optional>
#include <string>

#include "plot/scene.h"

namespace morvil::plot {

enum class DiagramFormat { Svg, Png };

// ".svg" or ".png", in any case; anything else has no format.
std::optional<DiagramFormat> DiagramFormatFor(const std::string& path);

// Replaces the file whole, or leaves what was there. Empty on success,
// otherwise what failed, for the person.
std::string WriteDiagram(const std::string& path, const Scene& scene, const std::string& title);

}  // namespace morvil::plot
