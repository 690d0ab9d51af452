// The sequencer over FluidSynth: one synthesizer with a General MIDI sound
// font, one player a file with the sample clock as its timing source, and
// the music rendered into the program's sound output (platform/sound_output.h)
// only as fast as it is played.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/lazy_fluidsynth.h"
#include "platform/midi_file.h"
#include "platform/sequencer.h"
#include "platform/sound_output.h"

namespace plat {

namespace {

// The synthesizer is set to this rate and Rate() reports it to the output; if the two differed,
// the music would play at the wrong speed and pitch.
constexpr int kSynthRate = 22050;

std::string& SoundFontSetting() {
  static std::string path;
  return path;
}

// A path that was set is the whole answer: if it is no regular file the result is empty and the
// usual places are not tried. With none set, the first existing one wins. Taking an error_code
// keeps a file system error from throwing; it counts as not found.
std::string FindSoundFont() {
  std::error_code ec;
  const std::string& set = SoundFontSetting();
  if (!set.empty()) return std::filesystem::is_regular_file(set, ec) ? set : std::string();
  for (const char* p : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
                        "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
    if (std::filesystem::is_regular_file(p, ec)) return p;
  return {};
}

// Set as FluidSynth's log function for its levels, so that the library's messages do not reach the
// terminal.
void Quiet(int, const char*, void*) {}

// Files live in files_ under their ids and share the one synth_, so OpenDevice has to come before
// OpenFile. A file gets its player at its first Play; Service and Render then carry the tune on,
// and Service finds its end.
class FluidSequencer final : public Sequencer, public MusicSource {
 public:
  ~FluidSequencer() override { CloseSynth(); }

  // Opening again while the synthesizer is there answers the same id. Nothing counts the opens, so
  // a single Close of that id ends the device.
  int OpenDevice(std::uint16_t* id) override {
    if (!synth_) {
      const std::string font = FindSoundFont();
      if (font.empty()) return MCIERR_SEQ_NOMIDIPRESENT;
      // no synthesizer library: as without a MIDI device (the reason was
      // written when it was first needed)
      if (!lazy_fluidsynth::Library().Available()) return MCIERR_SEQ_NOMIDIPRESENT;
      for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, &Quiet, nullptr);
      settings_ = new_fluid_settings();
      if (!settings_) return MCIERR_SEQ_NOMIDIPRESENT;
      fluid_settings_setnum(settings_, "synth.sample-rate", kSynthRate);
      // The players advance by the samples rendered, not by a system timer, so a tune's position
      // moves only as Render is called.
      fluid_settings_setstr(settings_, "player.timing-source", "sample");
      fluid_settings_setint(settings_, "synth.lock-memory", 0);
      fluid_settings_setint(settings_, "synth.cpu-cores", 1);
      synth_ = new_fluid_synth(settings_);
      if (!synth_ || fluid_synth_sfload(synth_, font.c_str(), 1) == FLUID_FAILED) {
        // Frees whatever was made so far and sets both pointers back to null, so the next
        // OpenDevice starts afresh.
        CloseSynth();
        return MCIERR_SEQ_NOMIDIPRESENT;
      }
      // files_ is empty whenever synth_ is null, so a free id is always found here.
      device_ = NewId();
    }
    *id = device_;
    return MCIERR_NONE;
  }

  // Only reads and checks the file. The tempo map made here serves the length and position queries
  // even before there is a player.
  int OpenFile(const std::string& hostPath, std::uint16_t* id) override {
    if (!synth_) return MCIERR_INVALID_DEVICE_NAME;
    auto file = std::make_unique<File>();
    const int r = ReadMidiFile(hostPath, &file->map, &file->bytes);
    if (r == 1) return MCIERR_FILE_NOT_FOUND;
    if (r != 0) return MCIERR_INVALID_FILE;
    const std::uint16_t fresh = NewId();
    if (fresh == 0) return MCIERR_HARDWARE;
    *id = fresh;
    files_[fresh] = std::move(file);
    return MCIERR_NONE;
  }

  // The device's id closes the synthesizer and with it every open file; a file's id closes that
  // file alone.
  int Close(std::uint16_t id) override {
    if (synth_ && id == device_) {
      CloseSynth();
      return MCIERR_NONE;
    }
    auto it = files_.find(id);
    if (it == files_.end()) return MCIERR_INVALID_DEVICE_ID;
    // File holds a bare player pointer and has no destructor, so the player must be deleted before
    // the entry goes.
    DropPlayer(it->second.get());
    files_.erase(it);
    UpdateSource();
    return MCIERR_NONE;
  }

  int StatusPort(std::uint16_t id, std::uint32_t* port) override {
    if (!Find(id)) return MCIERR_INVALID_DEVICE_ID;
    *port = kMidiMapperPort;
    return MCIERR_NONE;
  }

  int StatusMode(std::uint16_t id, std::uint32_t* mode) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    *mode = f->mode;
    return MCIERR_NONE;
  }

  int StatusLength(std::uint16_t id, std::uint32_t* ms) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    *ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(f->map.LengthMs(), UINT32_MAX));
    return MCIERR_NONE;
  }

  int StatusPosition(std::uint16_t id, std::uint32_t* ms) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    std::uint64_t pos = 0;
    // Asked before the player, whose tick can run on past the last event while the notes die away.
    // A file with no player, not yet played or sent back to its start, is at 0.
    if (f->ended)
      pos = f->map.LengthMs();
    else if (f->player)
      pos =
          f->map.MsAtTick(static_cast<std::uint64_t>(std::max(0, fluid_player_get_current_tick(f->player))));
    *ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(pos, UINT32_MAX));
    return MCIERR_NONE;
  }

  int SetTimeFormatMs(std::uint16_t id) override { return Find(id) ? MCIERR_NONE : MCIERR_INVALID_DEVICE_ID; }

  // Starts a tune or goes on with a paused one, whose player is still there. A file that reached
  // its end stays there until SeekToStart, so playing it again only reports success.
  int Play(std::uint16_t id, SequencerNotify notify) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    if (f->ended) return Finish(f, id, std::move(notify));
    if (!f->player) {
      f->player = new_fluid_player(synth_);
      if (!f->player) return MCIERR_HARDWARE;
      // only files the reader accepted get here, as the tracks it read,
      // each event with the status the reader gave it; the player knows
      // only quarter-note time (the ticks, and so the
      // positions, stay the same)
      MidiTracksOnly(&f->bytes);
      // After SeekToStart these steps run again over bytes they have already rewritten, so each
      // must accept its own result.
      MidiExplicitStatus(&f->bytes);
      MidiSmpteToMetrical(&f->bytes);
      if (fluid_player_add_mem(f->player, f->bytes.data(), f->bytes.size()) != FLUID_OK) {
        DropPlayer(f);
        return MCIERR_INVALID_FILE;
      }
    }
    if (fluid_player_play(f->player) != FLUID_OK) return MCIERR_HARDWARE;
    // Told only once the player has started: when Play fails before this, the earlier notify stays
    // in place.
    if (f->notify) f->notify(MCI_NOTIFY_SUPERSEDED, id);
    f->notify = std::move(notify);
    f->mode = MCI_MODE_PLAY;
    UpdateSource();
    return MCIERR_NONE;
  }

  // Goes back by deleting the player; the next Play makes a new one that begins at the first tick.
  // Clearing ended is what lets a finished file play again.
  int SeekToStart(std::uint16_t id) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    Abort(f, id);
    DropPlayer(f);
    f->ended = false;
    f->mode = MCI_MODE_STOP;
    UpdateSource();
    return MCIERR_NONE;
  }

  // Does nothing, successfully, unless the file is playing. The player is kept, so that Play can
  // go on with it.
  int Pause(std::uint16_t id) override {
    File* f = Find(id);
    if (!f) return MCIERR_INVALID_DEVICE_ID;
    if (f->mode != MCI_MODE_PLAY) return MCIERR_NONE;
    Abort(f, id);
    if (f->player) fluid_player_stop(f->player);
    // Channel -1 means all channels. Without this, notes held at the pause would keep sounding
    // whenever the synthesizer is rendered.
    fluid_synth_all_sounds_off(synth_, -1);
    f->mode = MCI_MODE_PAUSE;
    UpdateSource();
    return MCIERR_NONE;
  }

  int VolumeDevices() override { return 1; }
  int GetVolume(int device, std::uint32_t* volume) override {
    if (device != 0) return MCIERR_INVALID_DEVICE_ID;
    *volume = volume_;
    return MCIERR_NONE;
  }
  int SetVolume(int device, std::uint32_t volume) override {
    if (device != 0) return MCIERR_INVALID_DEVICE_ID;
    // The low word is the left volume, the high word the right: 0x8000FFFF leaves the left side
    // full and halves the right. Render applies it from its next call on.
    volume_ = volume;
    return MCIERR_NONE;
  }

  void Service() override {
    ServiceMusic();
    // ends found while rendering are told here, on the caller's thread
    for (auto& [id, f] : files_) {
      if (f->mode != MCI_MODE_PLAY || !f->player) continue;
      // the tune ends with its last event; the player itself goes on for
      // a grace time while the notes die away
      const int tick = fluid_player_get_current_tick(f->player);
      // The check for tick >= 0 comes before the cast, which would turn a negative tick into a
      // huge one and end the tune at once.
      const bool done = fluid_player_get_status(f->player) == FLUID_PLAYER_DONE ||
                        (tick >= 0 && static_cast<std::uint64_t>(tick) >= f->map.end_tick);
      if (!done) continue;
      // The state is final before the notify is called, so a callback that asks for the mode or
      // position sees a stopped tune at its full length.
      f->ended = true;
      f->mode = MCI_MODE_STOP;
      SequencerNotify notify = std::move(f->notify);
      f->notify = nullptr;
      if (notify) notify(MCI_NOTIFY_SUCCESSFUL, id);
    }
    UpdateSource();
  }

  int Rate() const override { return kSynthRate; }

  // Fills `frames` pairs of left and right samples, or silence when no synthesizer is open.
  // Rendering is also what moves the players forward.
  void Render(std::int16_t* stereo, std::size_t frames) override {
    if (!synth_) {
      std::fill(stereo, stereo + 2 * frames, std::int16_t{0});
      return;
    }
    constexpr std::size_t kChunk = 4096;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(kChunk, frames - done);
      // Both channels write into the same buffer, left from offset 0 and right from offset 1, each
      // in steps of 2. With 10000 frames the passes are 4096, 4096 and 1808.
      fluid_synth_write_s16(synth_, static_cast<int>(n), stereo + 2 * done, 0, 2, stereo + 2 * done, 1, 2);
      done += n;
    }
    const std::int32_t left = static_cast<std::int32_t>(volume_ & 0xFFFF);
    const std::int32_t right = static_cast<std::int32_t>(volume_ >> 16);
    if (left == 0xFFFF && right == 0xFFFF) return;
    for (std::size_t i = 0; i < frames; ++i) {
      // A sample of 10000 at volume 0x8000 becomes 10000 * 32768 / 65535 = 5000. The largest
      // product, 32768 * 65535, still fits in 32 signed bits.
      stereo[2 * i] = static_cast<std::int16_t>(stereo[2 * i] * left / 65535);
      stereo[2 * i + 1] = static_cast<std::int16_t>(stereo[2 * i + 1] * right / 65535);
    }
  }

 private:
  struct File {
    std::vector<std::uint8_t> bytes;
    MidiTempoMap map;
    // Owned, but freed only through DropPlayer.
    fluid_player_t* player = nullptr;
    std::uint32_t mode = MCI_MODE_STOP;
    // Set by Service at the last event, cleared only by SeekToStart.
    bool ended = false;
    SequencerNotify notify;
  };

  // The next id that nothing open holds: never 0, never 0xFFFF (which the
  // callers take for "none"), never the device's or a file's, however many
  // were handed out before; 0 when every id is held.
  std::uint16_t NewId() {
    // 0x10000 tries visit each 16-bit value once. next_id_ wraps by itself, so after 0xFFFE the
    // next id considered free is 1 at the earliest.
    for (int tries = 0; tries < 0x10000; ++tries) {
      const std::uint16_t id = next_id_++;
      if (id == 0 || id == 0xFFFF || (synth_ && id == device_) || files_.count(id) != 0) continue;
      return id;
    }
    return 0;
  }

  // Looks among the files only, so the device's own id is unknown to the calls that go through
  // here.
  File* Find(std::uint16_t id) {
    auto it = files_.find(id);
    return it == files_.end() ? nullptr : it->second.get();
  }

  int Finish(File* f, std::uint16_t id, SequencerNotify notify) {
    // a play at the end ends at once
    f->mode = MCI_MODE_STOP;
    if (notify) notify(MCI_NOTIFY_SUCCESSFUL, id);
    return MCIERR_NONE;
  }

  // Takes the notify out of the file before calling it, so that it is told once.
  void Abort(File* f, std::uint16_t id) {
    SequencerNotify notify = std::move(f->notify);
    f->notify = nullptr;
    if (notify) notify(MCI_NOTIFY_ABORTED, id);
  }

  // Must run while synth_ is alive, as the player plays into it. The reset ends sounding notes and
  // puts the channels back to their defaults, for every file on the shared synthesizer.
  void DropPlayer(File* f) {
    if (!f->player) return;
    fluid_player_stop(f->player);
    delete_fluid_player(f->player);
    f->player = nullptr;
    if (synth_) fluid_synth_system_reset(synth_);
  }

  // The music is a source of the output while something plays.
  void UpdateSource() {
    bool playing = false;
    for (auto& [id, f] : files_) playing = playing || f->mode == MCI_MODE_PLAY;
    if (playing && CurrentMusicSource() != this) SetMusicSource(this);
    // Removed only when it is this one, so a source set by someone else stays.
    if (!playing && CurrentMusicSource() == this) SetMusicSource(nullptr);
  }

  // The order matters: players go before the synthesizer they use, the output lets go of this
  // source before its synthesizer vanishes, and the settings outlive the synthesizer. The null
  // checks serve an OpenDevice that failed halfway.
  void CloseSynth() {
    for (auto& [id, f] : files_) DropPlayer(f.get());
    files_.clear();
    if (CurrentMusicSource() == this) SetMusicSource(nullptr);
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
    synth_ = nullptr;
    settings_ = nullptr;
  }

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  // Means something only while synth_ is set; closing leaves the old value.
  std::uint16_t device_ = 0;
  std::uint16_t next_id_ = 1;
  std::map<std::uint16_t, std::unique_ptr<File>> files_;
  // Kept when the device is closed and opened again.
  std::uint32_t volume_ = 0xFFFFFFFFu;
};

}  // namespace

Sequencer& SynthSequencer() {
  static FluidSequencer sequencer;
  return sequencer;
}

// Read when a synthesizer is made, so one already open keeps its font.
void SetSynthSoundFont(const std::string& path) { SoundFontSetting() = path; }

}  // namespace plat
