#pragma once
#include <iosfwd>

#include "engine.hpp"

namespace ves::host {

// Prints what a script sees of VesContent through an engine that has loaded and initialised
// the extension. Returns false when the class is not there.
bool print_content_demo(Engine& engine, std::ostream& out);

}  // namespace ves::host
