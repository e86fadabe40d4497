#pragma once
// Who the program is toward the system.

#include <QSize>
#include <string_view>

class QCoreApplication;

namespace tembrel::app {

inline constexpr std::string_view PRODUCT_NAME = "Tembrel";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view IDENTIFIER = "dostavel.tembrel";
inline constexpr std::string_view PUBLISHER = "Dostavel";
inline constexpr std::string_view DESCRIPTION = "Tembrel desktop music composer";

inline constexpr QSize WINDOW_SIZE{1360, 860};
inline constexpr QSize WINDOW_MINIMUM_SIZE{900, 560};
inline constexpr unsigned WINDOW_BACKGROUND = 0x181818;
inline constexpr int ICON_SIZE = 256;

// Names the application so that its data folder is per user and ends in the
// identifier. Call before anything asks for a standard location.
void applyIdentity();

}  // namespace tembrel::app
