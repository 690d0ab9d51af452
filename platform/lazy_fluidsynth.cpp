/*
 * Defines FluidSynth's table and loader; the macro must precede the include.
 */
#define KF_LAZY_DEFINING
#include "platform/lazy_fluidsynth.h"

KF_LAZY_LIBRARY_DEFINE(plat::lazy_fluidsynth, KF_FLUIDSYNTH_FUNCTIONS, "fluidsynth", "libfluidsynth.so.3",
                       "MIDI music")
