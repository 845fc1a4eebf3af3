// The event bridges that the engine wrapper builds in place of the generated
// ones.
#pragma once

#include "bridges/AudioEncodedFrameObserver.h"
#include "bridges/AudioSpectrumObserver.h"
#include "bridges/DirectCdnStreamingEventHandler.h"
#include "bridges/MetadataObserver.h"
#include "bridges/RtcEngineEventHandler.h"
#include "gen/PacketObserver.h"
