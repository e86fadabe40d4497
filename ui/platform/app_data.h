#pragma once
#include <filesystem>

namespace tembrel::platform {

// The application's data folder, per user and per application identifier,
// kept between runs; made when missing. Needs the application's identity set
// (the host does so before anything else).
std::filesystem::path appDataFolder();

}  // namespace tembrel::platform
