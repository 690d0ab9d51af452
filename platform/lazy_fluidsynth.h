// libfluidsynth.so.3, opened on first use (platform/lazy_library.h): the functions
// we call, and each name made a call through the table.
#pragma once

#include <fluidsynth.h>

#include "platform/lazy_library.h"

#define KF_FLUIDSYNTH_FUNCTIONS(X) \
  X(delete_fluid_player)           \
  X(delete_fluid_settings)         \
  X(delete_fluid_synth)            \
  X(fluid_player_add_mem)          \
  X(fluid_player_get_current_tick) \
  X(fluid_player_get_status)       \
  X(fluid_player_play)             \
  X(fluid_player_stop)             \
  X(fluid_set_log_function)        \
  X(fluid_settings_setint)         \
  X(fluid_settings_setnum)         \
  X(fluid_settings_setstr)         \
  X(fluid_synth_all_sounds_off)    \
  X(fluid_synth_sfload)            \
  X(fluid_synth_system_reset)      \
  X(fluid_synth_write_s16)         \
  X(new_fluid_player)              \
  X(new_fluid_settings)            \
  X(new_fluid_synth)

// Must stand before the #defines, so that the slots keep their plain names. From there on a call
// such as `new_fluid_synth(settings)` goes through Api(), which costs one atomic load and an
// indirect call once the library is open. The first such call also pays for opening it, so a
// caller that must not stall there can call Library().Ensure() beforehand.
KF_LAZY_LIBRARY_DECLARE(plat::lazy_fluidsynth, KF_FLUIDSYNTH_FUNCTIONS)

// The source defining the table sees the names as they are.
#ifndef KF_LAZY_DEFINING
#define delete_fluid_player (::plat::lazy_fluidsynth::Api().delete_fluid_player)
#define delete_fluid_settings (::plat::lazy_fluidsynth::Api().delete_fluid_settings)
#define delete_fluid_synth (::plat::lazy_fluidsynth::Api().delete_fluid_synth)
#define fluid_player_add_mem (::plat::lazy_fluidsynth::Api().fluid_player_add_mem)
#define fluid_player_get_current_tick (::plat::lazy_fluidsynth::Api().fluid_player_get_current_tick)
#define fluid_player_get_status (::plat::lazy_fluidsynth::Api().fluid_player_get_status)
#define fluid_player_play (::plat::lazy_fluidsynth::Api().fluid_player_play)
#define fluid_player_stop (::plat::lazy_fluidsynth::Api().fluid_player_stop)
#define fluid_set_log_function (::plat::lazy_fluidsynth::Api().fluid_set_log_function)
#define fluid_settings_setint (::plat::lazy_fluidsynth::Api().fluid_settings_setint)
#define fluid_settings_setnum (::plat::lazy_fluidsynth::Api().fluid_settings_setnum)
#define fluid_settings_setstr (::plat::lazy_fluidsynth::Api().fluid_settings_setstr)
#define fluid_synth_all_sounds_off (::plat::lazy_fluidsynth::Api().fluid_synth_all_sounds_off)
#define fluid_synth_sfload (::plat::lazy_fluidsynth::Api().fluid_synth_sfload)
#define fluid_synth_system_reset (::plat::lazy_fluidsynth::Api().fluid_synth_system_reset)
#define fluid_synth_write_s16 (::plat::lazy_fluidsynth::Api().fluid_synth_write_s16)
#define new_fluid_player (::plat::lazy_fluidsynth::Api().new_fluid_player)
#define new_fluid_settings (::plat::lazy_fluidsynth::Api().new_fluid_settings)
#define new_fluid_synth (::plat::lazy_fluidsynth::Api().new_fluid_synth)
#endif
