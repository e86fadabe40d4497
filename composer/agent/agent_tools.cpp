#include "composer/agent/agent_tools.h"
