#pragma once
#include <QImage>

namespace tembrel::app {

// The program's 256 by 256 opaque icon, painted rather than shipped as a file.
QImage paintAppIcon();

}  // namespace tembrel::app
