#include "engine/media/waveout.h"

namespace {
int g_adjust = 0;
double g_music = 100;
int g_mode = 0;
int g_volume = 100;
}  // namespace

void WaveOut_Probe() {}
int WaveOut_SoundAvailable() { return 0; }
int WaveOut_VirtualInstalled() { return 0; }
void WaveOut_Close() {}
void WaveOut_StopAll() {}
void WaveOut_Pause() {}
void WaveOut_Resume() {}
int WaveOut_IsStarted() { return 0; }
int WaveOut_IsPaused() { return 0; }
int WaveOut_SetChannelMode(int mode) {
  g_mode = mode;
  return 1;
}
int WaveOut_ChannelMode() { return g_mode; }
void WaveOut_SetMasterVolume(int percent) {
  if (percent >= 0 && percent <= 100) g_volume = percent;
}
int WaveOut_MasterVolume() { return g_volume; }
void WaveOut_SetMusicAdjustment(int percent) { g_adjust = percent; }
int WaveOut_MusicAdjustment() { return g_adjust; }
void WaveOut_SetMusicHandlers(WaveOut_GetMusicVolume /*get*/, WaveOut_SetMusicVolume /*set*/) {}
double WaveOut_StoredMusicVolume() { return g_music; }
int WaveOut_Poll() { return 1; }
void WaveOut_ShowError(const char* /*callName*/) {}
std::uint64_t WaveOut_Position(bool /*withLead*/) { return 0; }
void WaveOut_SetFrameCounter(WaveOut_FrameCounter /*counter*/) {}
int WaveOut_IsSyncing() { return 0; }
int WaveOut_SoundCount() { return 0; }
ActiveSound* WaveOut_SoundAt(int /*index*/) { return nullptr; }
void WaveOut_resetForTesting() {}
