// The movies group's registrations: the movie value, its player and
// natives, the "MVL" and "MVI" loaders, the bitmap's painting hook, and the
// ring buffer that every interleaved movie reads through, allocated where
// its step row stands.
#include "engine/display/picture.h"
#include "engine/display/vgawin.h"
#include "engine/foundation/errors.h"
#include "engine/media/ilvstream.h"
#include "engine/media/imagearray.h"
#include "engine/media/movie.h"
#include "engine/media/movies.h"
#include "engine/media/qtmovie.h"
#include "engine/media/screen_play.h"
#include "engine/runtime/datareaders.h"
#include "engine/runtime/fileloaders.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/startup.h"

namespace {

bool s_unusedSwitch = false;

// A null path from the reader becomes an empty string, because std::string must not be built from
// a null pointer.
std::uint8_t NewFromPath(ExecutionContext* context) {
  const HeapString path = context->reader().readPath();
  RefPtr<Thing> movie(new Movie(path.c_str() ? path.c_str() : ""));
  return ValueStack_PushObject(movie.get());
}

// The context's current player is set to wait for a new MoviePlayer before that player starts, and
// the native then yields. The local reference keeps the player alive through both calls.
std::uint8_t PlayAndWait(ExecutionContext* context) {
  Movie* movie = ValueStack_Operand<Movie>(0, Types_movie());
  if (!movie) return 0;
  RefPtr<MoviePlayer> player(new MoviePlayer(movie));
  Player::waitFor(context->player(), player.get());
  player->start();
  return context->returnTopYield();
}

std::uint8_t Stop(ExecutionContext* context) {
  Movie* movie = ValueStack_Operand<Movie>(0, Types_movie());
  if (!movie) return 0;
  movie->stop();
  return context->returnNothingPop1();
}

// The flag is a template parameter, so one body yields two plain functions to register and the
// script passes no flag. Operand 0 is the soundtrack number and operand 1 the movie. The number's
// range is left to setSoundtrackMuted, whose false result becomes the failing return of 0.
template <bool Muted>
std::uint8_t SetSoundtrackMuted(ExecutionContext* context) {
  std::int32_t n = 0;
  if (!ValueStack_IntegerOperand(0, &n)) return 0;
  Movie* movie = ValueStack_Operand<Movie>(1, Types_movie());
  if (!movie) return 0;
  if (!movie->setSoundtrackMuted(n, Muted)) return 0;
  return context->returnNothingPop2();
}

// The switch is static in Movie, so it applies to all movies at once; the native takes no operand
// and pops none.
template <bool On>
std::uint8_t SetDoublePass(ExecutionContext* context) {
  Movie::setDoublePass(On);
  return context->returnNothing();
}

template <bool On>
std::uint8_t SetUnusedSwitch(ExecutionContext* context) {
  s_unusedSwitch = On;
  return context->returnNothing();
}

// The hook receives a plain Bitmap, so the cast picks out movie bitmaps and ignores other kinds.
// The result of drawPlaying is dropped because it is always 0.
void DrawMovieBitmap(Bitmap* source, Pict& screen, RectList& dirty) {
  if (auto* bitmap = dynamic_cast<MovieBitmap*>(source)) bitmap->drawPlaying(screen, dirty);
}

}  // namespace

void Movies_registerNatives() {
  ImageArrays_registerNatives();
  ScreenPlay_registerNatives();
  DataReaders_addPathClass("Movie");
  DataReaders_add("Movie", &Movie_readData);
  Natives_add("Movie_newFromPath", &NewFromPath);
  FileLoaders_add("MVL", &Movie_fileLoader);
  FileLoaders_add("MVI", &Movie_fileLoader);
  Natives_add("Movie_playAndWait", &PlayAndWait);
  Natives_add("Movie_stop", &Stop);
  Natives_add("Movie_muteSoundtrack", &SetSoundtrackMuted<true>);
  Natives_add("Movie_unmuteSoundtrack", &SetSoundtrackMuted<false>);
  Natives_add("Movie_doublePassOff", &SetDoublePass<false>);
  Natives_add("Movie_doublePassOn", &SetDoublePass<true>);
  Natives_add("Movie_unusedSwitchOff", &SetUnusedSwitch<false>);
  Natives_add("Movie_unusedSwitchOn", &SetUnusedSwitch<true>);
  // These two hooks let the display reach the movies: one before a bitmap is painted on the
  // screen, the other to reset the open movies.
  Picture_setBeforeScreenPaint(&DrawMovieBitmap);
  VgaWin_hooks().resetMovies = &Movie::resetAll;
  QtMovies_registerNatives();
  // Only the step is added here; the ring is allocated when startup reaches it.
  Startup_addStep("interleaved-movie ring buffer", &IlvStream_setUpRing);
}
