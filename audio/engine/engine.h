#pragma once
// Everything the callers of the engine need.
#include "audio/engine/audio_buffer.h"
#include "audio/engine/audio_context.h"
#include "audio/engine/audio_node.h"
#include "audio/engine/audio_param.h"
#include "audio/engine/base_audio_context.h"
#include "audio/engine/nodes.h"
#include "audio/engine/offline_audio_context.h"
