/*
 * Routes callers to one replaceable sequencer, chosen afresh at each lookup.
 */
#include "platform/sequencer.h"

namespace plat {

Sequencer& SynthSequencer();

namespace {
// Not owned: the object must stay alive until another replaces it.
Sequencer* g_sequencer = nullptr;
}  // namespace

Sequencer& CurrentSequencer() { return g_sequencer ? *g_sequencer : SynthSequencer(); }

void SetSequencer(Sequencer* sequencer) { g_sequencer = sequencer; }

}  // namespace plat
