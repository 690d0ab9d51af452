#include "player/subscriber_manager.h"

#include <memory>

#include "common/msgids.h"
#include "platform/trace.h"
#include "player/plugin_proxy.h"

namespace {

const char* OwnerText(const char* owner) { return owner ? owner : ""; }

int g_callerReports = 0;
std::string g_lastRefusal;

// A plug-in that did not load says why: on stderr unless the caller says it,
// and on the plug-in trace with the rest of its loading.
bool RefusePlugin(const char* path, const char* owner, const std::string& why) {
  const char* name = path ? path : "";
  g_lastRefusal = why;
  if (g_callerReports == 0) plat::ReportProblem("orvax: plug-in \"%s\" not loaded: %s", name, why.c_str());
  KF_TRACE(plat::kTracePlugins, "plug-in name=\"%s\" owner=\"%s\" result=failed error=\"%s\"", name,
           OwnerText(owner), why.c_str());
  return false;
}

}  // namespace

PluginRefusalsReportedByCaller::PluginRefusalsReportedByCaller() {
  ++g_callerReports;
  g_lastRefusal.clear();
}
PluginRefusalsReportedByCaller::~PluginRefusalsReportedByCaller() { --g_callerReports; }
const std::string& LastPluginRefusal() { return g_lastRefusal; }

CSubscriberManager::~CSubscriberManager() { UnloadAfterSendsOf(nullptr); }

bool CSubscriberManager::Init(CDispatcher* bus) {
  // A second Init moves the manager rather than subscribing it twice, which
  // would make every request run twice.
  if (bus_) bus_->Unsubscribe(this, MSG_SUBSCRIBER_REGISTER, MSG_SUBSCRIBER_UNLOAD_ALL);
  bus_ = bus;
  if (bus_) bus_->Subscribe(this, MSG_SUBSCRIBER_REGISTER, MSG_SUBSCRIBER_UNLOAD_ALL);
  return true;
}

void CSubscriberManager::DeInit() {
  UnloadAll();
  if (bus_) bus_->Unsubscribe(this, MSG_SUBSCRIBER_REGISTER, MSG_SUBSCRIBER_UNLOAD_ALL);
  UnloadAfterSendsOf(nullptr);
}

void CSubscriberManager::UnloadAfterSendsOf(CMessageBus* bus) {
  if (quiet_bus_) quiet_bus_->SetSendsEndedListener(nullptr);
  quiet_bus_ = bus;
  if (quiet_bus_) quiet_bus_->SetSendsEndedListener(this);
}

int CSubscriberManager::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_SUBSCRIBER_REGISTER: {
      // A module is a native object, never a block of the low-address arena:
      // a word that fits in 32 bits was computed by a script or read from
      // data and names no module.
      bool ok = !ArgFitsCell(msg->Arg(0));
      const char* owner = msg->TextArg(1, &ok);
      *result = ok && Register(msg->PtrArg<CSubscriber>(0), owner) ? 1 : 0;
      break;
    }
    case MSG_SUBSCRIBER_LOAD_DLL: {
      bool ok = true;
      const char* path = msg->TextArg(0, &ok);
      const char* owner = msg->TextArg(1, &ok);
      *result = ok && LoadPlugin(path, owner) ? 1 : 0;
      break;
    }
    case MSG_SUBSCRIBER_UNLOAD_OWNER: {
      bool ok = true;
      const char* owner = msg->TextArg(0, &ok);
      if (ok) Request({false, OwnerText(owner), 0});
      break;
    }
    case MSG_SUBSCRIBER_UNLOAD_ALL:
      Request({true, {}, 0});
      break;
    default:
      break;
  }
  return 1;
}

bool CSubscriberManager::Register(CSubscriber* module, const char* owner) {
  if (!module) return false;
  // The owner text is copied before Init, which may re-enter the manager.
  std::string name(OwnerText(owner));
  if (!module->Init(bus_)) return false;
  try {
    registry_.emplace(std::move(name), Entry{module, next_serial_++});
  } catch (...) {
    // Not recorded, so never de-initialised later: take back what it
    // subscribed now, before its library can go.
    module->DeInit();
    throw;
  }
  return true;
}

bool CSubscriberManager::LoadPlugin(const char* path, const char* owner) {
  auto proxy = std::make_unique<CPluginProxy>();
  std::string error;
  if (!proxy->Load(path, &error)) return RefusePlugin(path, owner, error);
  // In each case below the proxy unloads the library again.
  if (!proxy->HasEntryPoints())
    return RefusePlugin(path, owner,
                        proxy->LibraryPath() + " does not export InitSubscriber and DeInitSubscriber");
  // A library named twice is one module: initialised again, every message
  // it subscribes would be answered twice.
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    const auto* loaded = dynamic_cast<const CPluginProxy*>(it->second.module);
    if (!loaded || !loaded->SameLibraryAs(*proxy)) continue;
    KF_TRACE(plat::kTracePlugins,
             "plug-in name=\"%s\" owner=\"%s\" path=\"%s\" result=loaded-already under=\"%s\"", path,
             OwnerText(owner), proxy->LibraryPath().c_str(), it->first.c_str());
    // Loaded now as far as an unload kept from before is concerned: a
    // script that asks to unload and then to load again keeps the library.
    // The load makes it the new owner's, whose unload then takes it; loaded
    // again by its owner, it keeps its place in that owner's order.
    if (it->first == OwnerText(owner)) {
      it->second.serial = next_serial_++;
      return true;  // the second load of the library is undone with the proxy
    }
    auto node = registry_.extract(it);
    node.key() = OwnerText(owner);
    node.mapped().serial = next_serial_++;
    registry_.insert(std::move(node));
    return true;
  }
  if (!Register(proxy.get(), owner))
    return RefusePlugin(path, owner, "its InitSubscriber refused (" + proxy->LibraryPath() + ")");
  KF_TRACE(plat::kTracePlugins, "plug-in name=\"%s\" owner=\"%s\" path=\"%s\" module=\"%s\" result=ok", path,
           OwnerText(owner), proxy->LibraryPath().c_str(), proxy->GetName());
  proxy.release();  // the registry owns it now
  return true;
}

// Each module is taken out of the registry before any of them runs its
// DeInit, so a DeInit that re-enters the manager (registers, unloads an
// owner, unloads all) finds a consistent registry and no module is
// de-initialised or deleted twice.
void CSubscriberManager::Dispose(std::vector<CSubscriber*>& modules) {
  for (CSubscriber* m : modules) {
    m->DeInit();
    delete m;  // a proxy unloads its library after the library's DeInitSubscriber ran
  }
}

namespace {
// Marks an unload under way for as long as the outermost one runs.
class UnloadScope {
 public:
  explicit UnloadScope(bool& flag) : flag_(flag), outer_(!flag) { flag_ = true; }
  ~UnloadScope() {
    if (outer_) flag_ = false;
  }
  UnloadScope(const UnloadScope&) = delete;
  UnloadScope& operator=(const UnloadScope&) = delete;

 private:
  bool& flag_;
  bool outer_;
};
}  // namespace

void CSubscriberManager::Request(UnloadRequest request) {
  if (!quiet_bus_ || quiet_bus_->Depth() == 0) {
    if (request.all)
      UnloadAll();
    else
      UnloadOwner(request.owner.c_str());
    return;
  }
  // A request like one kept already widens that one, so that a script
  // that asks in a loop keeps no more than one request per owner.
  request.before = next_serial_;
  for (UnloadRequest& k : kept_)
    if (k.all == request.all && k.owner == request.owner) {
      k.before = request.before;
      return;
    }
  kept_.push_back(std::move(request));
}

void CSubscriberManager::SendsEnded() { RunKeptRequests(); }

void CSubscriberManager::RunKeptRequests() {
  if (unloading_) return;
  const UnloadScope scope(unloading_);
  while (!kept_.empty()) {
    const UnloadRequest request = std::move(kept_.front());
    kept_.erase(kept_.begin());
    UnloadKept(request);
  }
}

void CSubscriberManager::UnloadKept(const UnloadRequest& request) {
  std::vector<CSubscriber*> modules;
  for (auto it = registry_.begin(); it != registry_.end();) {
    if ((request.all || it->first == request.owner) && it->second.serial < request.before) {
      modules.push_back(it->second.module);
      it = registry_.erase(it);
    } else {
      ++it;
    }
  }
  Dispose(modules);
}

void CSubscriberManager::UnloadOwner(const char* owner) {
  {
    const UnloadScope scope(unloading_);
    UnloadOwnerNow(OwnerText(owner));
  }
  RunKeptRequests();
}

void CSubscriberManager::UnloadAll() {
  {
    const UnloadScope scope(unloading_);
    UnloadAllNow();
  }
  RunKeptRequests();
}

void CSubscriberManager::UnloadOwnerNow(const std::string& name) {
  auto range = registry_.equal_range(name);
  if (range.first == range.second) return;
  std::vector<CSubscriber*> modules;
  for (auto it = range.first; it != range.second; ++it) modules.push_back(it->second.module);
  registry_.erase(range.first, range.second);
  Dispose(modules);
}

void CSubscriberManager::UnloadAllNow() {
  // Modules that a DeInit registers on the way out are unloaded too, so the
  // registry is empty at the end.
  while (!registry_.empty()) {
    std::vector<CSubscriber*> modules;
    modules.reserve(registry_.size());
    for (auto& [name, entry] : registry_) modules.push_back(entry.module);
    registry_.clear();
    Dispose(modules);
  }
}

std::vector<std::pair<std::string, CSubscriber*>> CSubscriberManager::Entries() const {
  std::vector<std::pair<std::string, CSubscriber*>> out;
  out.reserve(registry_.size());
  for (const auto& [name, entry] : registry_) out.emplace_back(name, entry.module);
  return out;
}
