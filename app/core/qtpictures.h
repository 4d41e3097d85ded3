// Pictures of the kinds Qt's image readers know (PNG, BMP, GIF, TIFF,
// WebP), for the front ends that load Qt's GUI library anyway: the window
// and the full program.
#pragma once

namespace zandrel {

// Installs the placer the picture conversion uses for those kinds.
void InstallQtPictureReaders();

}  // namespace zandrel
