// The owner of every module registered with the player: built-in modules and
// one proxy per loaded plug-in library, each under an owner name. Driven by
// the messages MSG_SUBSCRIBER_REGISTER to MSG_SUBSCRIBER_UNLOAD_ALL on the bus, or directly by the player.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/bus.h"
#include "player/message_bus.h"

// While one lives, a refused plug-in is not written on stderr: the caller
// says why itself, in a message of its own (LastPluginRefusal). The trace
// gets the refusal as always.
class PluginRefusalsReportedByCaller {
 public:
  PluginRefusalsReportedByCaller();
  ~PluginRefusalsReportedByCaller();
  PluginRefusalsReportedByCaller(const PluginRefusalsReportedByCaller&) = delete;
  PluginRefusalsReportedByCaller& operator=(const PluginRefusalsReportedByCaller&) = delete;
};
// Why the last refused plug-in was refused; "" when none was since the
// last PluginRefusalsReportedByCaller began.
const std::string& LastPluginRefusal();

class CSubscriberManager final : public CSubscriber, private CSendsEndedListener {
 public:
  CSubscriberManager() = default;
  // Modules still registered are left alone: their libraries may be gone.
  // The bus it waited on (which outlives it) forgets it.
  ~CSubscriberManager() override;
  CSubscriberManager(const CSubscriberManager&) = delete;
  CSubscriberManager& operator=(const CSubscriberManager&) = delete;

  const char* GetName() override { return ""; }
  int HandleMessage(MessageRecord* msg, MsgWord* result) override;
  // Keeps the bus and subscribes MSG_SUBSCRIBER_REGISTER to
  // MSG_SUBSCRIBER_UNLOAD_ALL.
  bool Init(CDispatcher* bus) override;
  // Unloads every module, then unsubscribes.
  void DeInit() override;

  // From now on, MSG_SUBSCRIBER_UNLOAD_OWNER and MSG_SUBSCRIBER_UNLOAD_ALL
  // that arrive while a Send of `bus` runs take effect when its outermost
  // Send returns, in the order they came: a module, or the script that
  // asked, may still be running inside that Send, and its code must not be
  // de-initialised or unloaded under it. Each takes the modules that were
  // registered when it was asked for: one registered or loaded after it in
  // the same Send stays. Null: at once again (as without).
  void UnloadAfterSendsOf(CMessageBus* bus);

  // Calls the module's Init; when it answers true the manager owns the module
  // under `owner`. On false the module stays the caller's.
  bool Register(CSubscriber* module, const char* owner);
  // Loads a plug-in library and registers a proxy for it; on any failure the
  // library is unloaded again, nothing stays registered, and why is written
  // on stderr (unless the caller reports it) and the plug-in trace. A
  // library that is registered already is not initialised a second time:
  // it answers true and becomes the module of `owner`.
  bool LoadPlugin(const char* path, const char* owner);
  // De-initialises and deletes the modules of one owner, in registration
  // order, at once: never from inside a module's handler (send the message).
  void UnloadOwner(const char* owner);
  // The same for every module: owners in text order, each owner's modules in
  // registration order.
  void UnloadAll();

  CDispatcher* Bus() const { return bus_; }
  // The registry in its order, for diagnostics and tests.
  std::vector<std::pair<std::string, CSubscriber*>> Entries() const;

 private:
  // A module and when it was registered (a serial that only grows).
  struct Entry {
    CSubscriber* module;
    std::uint64_t serial;
  };
  using Registry = std::multimap<std::string, Entry>;
  // An unload asked for by message: every module, or those of one owner,
  // registered before the serial `before`.
  struct UnloadRequest {
    bool all;
    std::string owner;
    std::uint64_t before;
  };
  static void Dispose(std::vector<CSubscriber*>& modules);
  void UnloadOwnerNow(const std::string& owner);
  void UnloadAllNow();
  // Carries out one kept request.
  void UnloadKept(const UnloadRequest& request);
  // Takes the request now, or keeps it for when the bus is quiet.
  void Request(UnloadRequest request);
  void SendsEnded() override;
  // Carries out the kept requests unless an unload is under way (that one
  // carries them out when it ends).
  void RunKeptRequests();

  CDispatcher* bus_ = nullptr;
  Registry registry_;
  CMessageBus* quiet_bus_ = nullptr;  // the bus whose outermost Send ends a wait
  std::vector<UnloadRequest> kept_;
  bool unloading_ = false;
  std::uint64_t next_serial_ = 0;
};
