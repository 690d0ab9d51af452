// What the display window stops before a system menu opens.
#include "engine/media/movie.h"
#include "engine/media/tune.h"
#include "engine/media/waveout.h"

void Media_stopForMenu() {
  WaveOut_StopAll();
  Tune_StopCurrent();
  Movie::resetAll();
}
