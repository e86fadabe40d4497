#include "host/app/startup.h"

// The composer takes no arguments and no settings of its own.
int main(int argc, char** argv) { return tembrel::app::runHost(argc, argv); }
