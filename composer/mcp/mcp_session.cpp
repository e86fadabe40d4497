#include "composer/mcp/mcp_session.h"
