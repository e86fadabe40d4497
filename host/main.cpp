#include "host/app/startup.h"

// The composer's only arguments are a project file to open, --version and
// --help (runHost reads them); it has no settings of its own.
int main(int argc, char** argv) { return tembrel::app::runHost(argc, argv); }
