// A headless stand-in for the main program's host subscriber: it answers the
// settings requests from an in-memory book.ini with the host's path rules,
// hands out a save directory, shows message boxes with scripted answers,
// keeps the palettes it is sent and counts the quit requests. Every message
// it receives is recorded (and, with a journal, written there as
// "host:<id>").
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/bus.h"
#include "common/msgids.h"
#include "platform/profile.h"
#include "testkit/recording_subscriber.h"

namespace testkit {

class FakeHost : public CSubscriber {
 public:
  struct Box {
    std::string text;
    std::string caption;
    std::int32_t buttons;
    std::int32_t answer;
  };
  struct PaletteCall {
    std::int32_t first;
    std::int32_t count;
    std::vector<std::array<std::uint8_t, 4>> entries;  // red, green, blue, flags
  };

  explicit FakeHost(std::string book_ini = "", Journal* journal = nullptr);
  ~FakeHost() override;

  // Set-up.
  void SetBookIni(const std::string& text) { book_ = plat::ProfileFile::Parse(text); }
  // Where the data settings file lies ("C:\BOOK\book.ini" unless set).
  void SetBookIniPath(std::string windows_path) { book_path_ = std::move(windows_path); }
  // The data root (empty, or a folder ending in "\").
  void SetDataRoot(std::string root) { data_root_ = std::move(root); }
  // The answer of MSG_GET_SAVE_DIR; without it, `Common` `SaveDir` resolved
  // as a path with "\" added, or no answer when that is empty.
  void SetSaveDir(std::optional<std::string> dir) { save_dir_ = std::move(dir); }
  // The answer bit of the next message box; without one a box answers its
  // first button.
  void PushBoxAnswer(std::int32_t bit) { box_answers_.push_back(bit); }

  const char* GetName() override { return "FakeHost"; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  // Subscribes the host's ids, as the main program's host does.
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // What happened.
  CDispatcher* Bus() const { return bus_; }
  const std::vector<RecordingSubscriber::Received>& Log() const { return log_; }
  std::vector<std::int32_t> Ids() const;
  int Count(std::int32_t id) const;
  const std::vector<Box>& Boxes() const { return boxes_; }
  const std::vector<PaletteCall>& Palettes() const { return palettes_; }
  int QuitRequests() const { return Count(MSG_QUIT); }
  void ClearLog() { log_.clear(); }

  // The host's path rule for a settings value; nothing for a value shorter
  // than 2 characters.
  std::optional<std::string> ResolvePath(const std::string& value) const;

 private:
  std::optional<std::string> Value(const char* section, const char* key) const;

  plat::ProfileFile book_;
  std::string book_path_ = "C:\\BOOK\\book.ini";
  std::string data_root_;
  std::string windows_dir_ = "C:\\WINDOWS";
  std::optional<std::string> save_dir_;
  std::deque<std::int32_t> box_answers_;
  Journal* journal_;
  CDispatcher* bus_ = nullptr;
  std::vector<RecordingSubscriber::Received> log_;
  std::vector<Box> boxes_;
  std::vector<PaletteCall> palettes_;
};

}  // namespace testkit
