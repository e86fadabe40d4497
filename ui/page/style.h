#pragma once
// The page's style sheet, made from the theme's table for one size class.

#include <QString>

#include "ui/theme/theme.h"

namespace tembrel::ui {

QString styleSheet(const theme::SizeClass& size, const theme::Metrics& metrics);

}  // namespace tembrel::ui
