#pragma once
// How tembrel-cli ends on a signal.

namespace tembrel::cli {

// SIGINT, SIGTERM and SIGHUP first remove the temporary files of the writes
// under way, then end the process by the same signal (a shell reports
// 128 + its number), so an interrupted write leaves the old file and
// nothing beside it. A signal the process was started ignoring stays
// ignored (nohup, background jobs).
void removeTemporaryFilesOnSignals();

}  // namespace tembrel::cli
