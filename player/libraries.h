// What the player's main module asks of the data-library service: binding it
// to the bus, opening the start library, closing every library, reading
// ahead between frames and the library requests of scripts. The player runs
// with the null service below until the real one is installed.
#pragma once

#include <cstdint>
#include <functional>

#include "common/bus.h"

class IPlayerLibraries {
 public:
  virtual ~IPlayerLibraries() = default;

  // Inside the player's InitSubscriber, before the main module: keep the bus
  // and subscribe the resource messages. False is not fatal.
  virtual bool Attach(CDispatcher* bus) = 0;
  // Inside the player's DeInitSubscriber, after the main module: unsubscribe.
  virtual void Detach() = 0;

  // Opens the start library (library 0: `Common` `StartUp`, default 1) with
  // mode 5. True when it is open.
  virtual bool OpenStartLibrary() = 0;
  // Closes every open library; each closing section announces its resources
  // with MSG_RESOURCE_UNLOADED.
  virtual void CloseAll() = 0;
  // One step of background reading. `ms_left` is the time until the next
  // frame as an unsigned 32-bit count: above 2^30 the frame is already late.
  virtual void ReadAhead(std::uint32_t ms_left) = 0;

  // The library requests that the main module receives first on the bus:
  // MSG_LIBRARY_SWITCH, MSG_LIBRARY_OPEN, MSG_LIBRARY_CLOSE,
  // MSG_LIBRARY_FILES_OPEN and MSG_SCRIPT_FINISHED. Writes the answer into
  // *result when the message has one.
  virtual void HandleRequest(MessageRecord* msg, MsgWord* result) = 0;

  // Called by the service after a queued close has closed a library, so that
  // the player stops the timers whose scripts went with it. Set by the player.
  void SetLibraryClosedHook(std::function<void()> hook) { library_closed_ = std::move(hook); }

 protected:
  void LibraryClosed() {
    if (library_closed_) library_closed_();
  }

 private:
  std::function<void()> library_closed_;
};

// A player built without the data-library service: there is no start
// library to wait for (it counts as open), nothing to read, and the library
// requests are left unanswered.
class CNullPlayerLibraries final : public IPlayerLibraries {
 public:
  bool Attach(CDispatcher*) override { return true; }
  void Detach() override {}
  bool OpenStartLibrary() override { return true; }
  void CloseAll() override {}
  void ReadAhead(std::uint32_t) override {}
  void HandleRequest(MessageRecord*, MsgWord*) override {}
};
