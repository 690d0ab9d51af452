// The movies group's registrations: the ring buffer that every interleaved
// movie reads through is allocated where its step row stands.
#include "engine/media/ilvstream.h"
#include "engine/media/movies.h"
#include "engine/runtime/startup.h"

void Movies_registerNatives() { Startup_addStep("interleaved-movie ring buffer", &IlvStream_setUpRing); }
