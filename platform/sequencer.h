// The MIDI sequencer the way the engine's tune code drives it: a "sequencer"
// device that stays open between tunes, one element device a file, play with
// an end notification, seek to the start, pause, and the status items (mode,
// output port, length and position in milliseconds). Errors are the
// sequencer's own codes below.
//
// Nothing runs on its own thread: Service, called from the engine's poll,
// advances playing and delivers the notifications through the callback given
// with Play, on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plat {

// Error codes.
constexpr int MCIERR_NONE = 0;
constexpr int MCIERR_INVALID_DEVICE_ID = 257;
constexpr int MCIERR_INVALID_DEVICE_NAME = 263;
constexpr int MCIERR_HARDWARE = 262;
constexpr int MCIERR_FILE_NOT_FOUND = 275;
constexpr int MCIERR_INVALID_FILE = 296;
constexpr int MCIERR_SEQ_PORT_INUSE = 337;
constexpr int MCIERR_SEQ_NOMIDIPRESENT = 343;

// Modes answered by StatusMode.
constexpr std::uint32_t MCI_MODE_NOT_READY = 524;
constexpr std::uint32_t MCI_MODE_STOP = 525;
constexpr std::uint32_t MCI_MODE_PLAY = 526;
constexpr std::uint32_t MCI_MODE_RECORD = 527;
constexpr std::uint32_t MCI_MODE_SEEK = 528;
constexpr std::uint32_t MCI_MODE_PAUSE = 529;
constexpr std::uint32_t MCI_MODE_OPEN = 530;

// Notification codes (wParam of the notification message).
constexpr std::uint32_t MCI_NOTIFY_SUCCESSFUL = 1;
constexpr std::uint32_t MCI_NOTIFY_SUPERSEDED = 2;
constexpr std::uint32_t MCI_NOTIFY_ABORTED = 4;
constexpr std::uint32_t MCI_NOTIFY_FAILURE = 8;

// The output port of a sequencer that plays through the MIDI mapper.
constexpr std::uint32_t kMidiMapperPort = 0xFFFF;

// Called with the notification code and the device id.
using SequencerNotify = std::function<void(std::uint32_t code, std::uint16_t device)>;

class Sequencer {
 public:
  virtual ~Sequencer() = default;
  // Opens the "sequencer" device itself.
  virtual int OpenDevice(std::uint16_t* id) = 0;
  // Opens a file (a host path) as an element device.
  virtual int OpenFile(const std::string& hostPath, std::uint16_t* id) = 0;
  // Closes either kind; a pending notification is aborted without a call.
  virtual int Close(std::uint16_t id) = 0;
  virtual int StatusPort(std::uint16_t id, std::uint32_t* port) = 0;
  virtual int StatusMode(std::uint16_t id, std::uint32_t* mode) = 0;
  virtual int StatusLength(std::uint16_t id, std::uint32_t* ms) = 0;
  virtual int StatusPosition(std::uint16_t id, std::uint32_t* ms) = 0;
  virtual int SetTimeFormatMs(std::uint16_t id) = 0;
  // Plays from the current position to the end; `notify` hears
  // MCI_NOTIFY_SUCCESSFUL at the end, or MCI_NOTIFY_ABORTED when a pause or
  // a seek cuts the play short.
  virtual int Play(std::uint16_t id, SequencerNotify notify) = 0;
  virtual int SeekToStart(std::uint16_t id) = 0;
  virtual int Pause(std::uint16_t id) = 0;
  // The MIDI-out devices with volume control and their volume (low word
  // left, high word right).
  virtual int VolumeDevices() = 0;
  virtual int GetVolume(int device, std::uint32_t* volume) = 0;
  virtual int SetVolume(int device, std::uint32_t volume) = 0;
  // Advances playing and delivers notifications.
  virtual void Service() {}
};

// The program's sequencer: the one set, else the synthesizer's.
Sequencer& CurrentSequencer();
// Replaces it (null puts the synthesizer back).
void SetSequencer(Sequencer* sequencer);

}  // namespace plat

namespace plat {
// The sound font the synthesizer loads (empty: the system's General MIDI
// font); read when the sequencer device opens.
void SetSynthSoundFont(const std::string& path);
}  // namespace plat
