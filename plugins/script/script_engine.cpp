#include "plugins/script/script_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/msgids.h"
#include "platform/call_depth.h"
#include "platform/debug_assert.h"
#include "platform/le_bytes.h"
#include "plugins/script/event_processor.h"
#include "plugins/script/script_variables.h"

namespace {

// The string messages the store answers, as one range.
constexpr std::uint32_t kFirstStringMessage = MSG_STRING_CHARS;
constexpr std::uint32_t kLastStringMessage = MSG_STRING_SET_TEXT;

constexpr std::uint32_t kScrp = FourCC("SCRP");

// Fixed part of a "SCRP" resource: length, unused word, frame bytes,
// argument bytes; the code follows.
constexpr std::int64_t kScriptHeader = 16;

// A word of script memory, in the host's order like every slot the
// interpreter writes.
std::int32_t MemoryWord(const void* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The argument record of a script run: a native record is taken as given; a
// word that fits in 32 bits (computed by a script, read from data) must hold
// the header and every argument word inside one arena block. A refused word
// clears *ok.
const MessageRecord* RecordArg(const MessageRecord& msg, std::int32_t i, bool* ok) {
  const auto* record = msg.OutArg<const MessageRecord>(i, ok);
  if (!record || !ArgFitsCell(msg.Arg(i))) return record;
  constexpr std::int64_t kHeaderWords = sizeof(MessageRecord) / sizeof(MsgWord);
  if (!msg.OutArray<const MsgWord>(i, kHeaderWords + std::max<std::int64_t>(record->count, 0), ok))
    return nullptr;
  return record;
}

}  // namespace

CScriptEngine::CScriptEngine() : CScriptEngine(MakeScriptStrings(), std::make_unique<CEventProcessor>()) {}

CScriptEngine::CScriptEngine(std::unique_ptr<ScriptStrings> strings, std::unique_ptr<CSubscriber> events)
    : strings_(std::move(strings)), events_(std::move(events)) {
  MakeMemory(std::int64_t{kDefaultMem} + kDefaultStack);
}

CScriptEngine::~CScriptEngine() = default;

void CScriptEngine::MakeMemory(std::int64_t bytes) {
  // Below every other block of the arena: a buffer handed to a bound script
  // arrives as its distance from this block's start, which the script can
  // reach only when it is not negative.
  plat::LowBlock block = plat::LowBlock::Lowest(static_cast<std::size_t>(bytes));
  if (!block) return;  // keep the block we have
  mem_ = std::move(block);
  mem_size_ = bytes;
  sp_ = static_cast<std::int32_t>(bytes);
  frame_base_ = sp_;
}

bool CScriptEngine::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  if (strings_) strings_->SetBus(bus);
  if (events_) events_->Init(bus);
  bus->Subscribe(this, MSG_SCRIPT_RUN, MSG_SCRIPT_GET_STACK);
  bus->Subscribe(this, kFirstStringMessage, kLastStringMessage);
  bus->Subscribe(this, MSG_RESOURCE_LOADED, 0);
  bus->Subscribe(this, MSG_RESOURCE_UNLOADED, 0);

  auto ask = [bus](const char* key, std::int32_t def) {
    MessageBuf<3> m(MSG_INI_GET_INT, PtrWord("Common"), PtrWord(key), IntWord(def));
    return static_cast<std::int32_t>(bus->Send(&m));
  };
  std::int64_t stack = ask("ScriptStack", kDefaultStack);
  std::int64_t mem = ask("ScriptMem", kDefaultMem);
  // The settings file is outside input: sizes that cannot work fall back to
  // the defaults.
  if (stack < 0) stack = kDefaultStack;
  if (mem < 0) mem = kDefaultMem;
  if (mem + stack < 4 || mem + stack > kMaxMemory) {
    mem = kDefaultMem;
    stack = kDefaultStack;
  }
  if (run_depth_ == 0 && nest_depth_ == 0) MakeMemory(mem + stack);
  return true;
}

void CScriptEngine::DeInit() {
  if (bus_) {
    bus_->Unsubscribe(this, MSG_SCRIPT_RUN, MSG_SCRIPT_GET_STACK);
    bus_->Unsubscribe(this, kFirstStringMessage, kLastStringMessage);
    bus_->Unsubscribe(this, MSG_RESOURCE_LOADED, 0);
    bus_->Unsubscribe(this, MSG_RESOURCE_UNLOADED, 0);
  }
  if (events_) events_->DeInit();
}

int CScriptEngine::Dispatch(MessageRecord* msg, MsgWord* result) {
  if (!msg) return 0;
  const std::int32_t id = msg->id;
  switch (id) {
    case MSG_SCRIPT_RUN: {
      // A refused argument record runs nothing.
      bool ok = true;
      const MessageRecord* record = RecordArg(*msg, 1, &ok);
      *result = ok ? IntWord(RunScriptMessage(msg->IntArg(0), record)) : 0;
      return 1;
    }
    case MSG_SCRIPT_GET_MEMORY:
      *result = PtrWord(Memory());
      return 1;
    case MSG_SCRIPT_GET_FRAME:
      *result = IntWord(frame_base_);
      return 1;
    case MSG_SCRIPT_GET_STACK:
      *result = IntWord(sp_);
      return 1;
    case MSG_RESOURCE_LOADED:
    case MSG_RESOURCE_UNLOADED:
      // String variables of a loaded or unloaded library section.
      if (bus_ && strings_ && strings_->Store())
        HandleVariablesNotice(bus_, *strings_->Store(),
                              ScriptMemorySpan{Memory(), static_cast<std::size_t>(mem_size_)}, msg);
      return 0;
    default:
      break;
  }
  if (static_cast<std::uint32_t>(id) >= kFirstStringMessage &&
      static_cast<std::uint32_t>(id) <= kLastStringMessage && strings_)
    return strings_->HandleMessage(msg, result);
  return 0;
}

bool CScriptEngine::StoreResult(std::int64_t offset, std::int32_t value) {
  if (offset < 0 || offset + 4 > mem_size_) return false;
  std::memcpy(Memory() + offset, &value, sizeof value);
  return true;
}

void CScriptEngine::RunScript(std::int32_t id, std::int32_t argc) {
  const std::int64_t caller = sp_;
  const auto sid = static_cast<std::uint32_t>(id);
  if (!bus_ || nest_depth_ >= kMaxDepth) {
    // Too deep (runaway recursion): the call fails as a missing script does.
    ++faults_;
    Fault(sid, "it is called deeper than scripts may nest");
    StoreResult(caller - 4, 0);
    return;
  }
  const void* res = bus_->GetResource(sid, kScrp);
  if (!res) {
    // A missing script runs nothing; its caller reads 0, not a stale slot.
    StoreResult(caller - 4, 0);
    return;
  }
  const auto* p = static_cast<const std::uint8_t*>(res);
  const std::int64_t have = bus_->GetResourceSize(sid, kScrp);
  std::int64_t length = have >= kScriptHeader ? le::S32(p) : -1;
  const std::int32_t frame = have >= kScriptHeader ? le::S32(p + 8) : -1;
  const std::int32_t args = have >= kScriptHeader ? le::S32(p + 12) : -1;

  // The callee's frame: arguments just below the frame base, locals below them.
  const std::int64_t entry = argc != -1 ? caller + 4 * std::int64_t{argc} - args : caller;
  const std::int64_t base = entry + args;
  const std::int64_t bottom = base - frame;
  const bool good = length >= 12 && length + 4 <= have && frame >= 0 && args >= 0 && base <= mem_size_ &&
                    base - args >= 0 && bottom >= 0 && caller - 4 >= 0 && caller <= mem_size_;
  if (!good) {
    ++faults_;
    char why[96];
    if (have < kScriptHeader)
      std::snprintf(why, sizeof why, "it is cut short at %lld bytes", static_cast<long long>(have));
    else if (length < 12 || length + 4 > have)
      std::snprintf(why, sizeof why, "its length %lld does not fit its %lld bytes",
                    static_cast<long long>(length), static_cast<long long>(have));
    else
      std::snprintf(why, sizeof why,
                    "its frame of %d bytes with %d argument bytes does not fit the script memory", frame,
                    args);
    Fault(sid, why);
    StoreResult(caller - 4, 0);
    bus_->ReleaseResource(sid, kScrp);
    return;
  }

  script::ScriptContext ctx;
  ctx.code = p + kScriptHeader;
  ctx.code_size = length - 12;
  ctx.frame_bytes = frame;
  ctx.arg_bytes = args;

  const std::int32_t saved_base = frame_base_;
  const std::int32_t saved_running = running_;
  running_ = id;
  frame_base_ = static_cast<std::int32_t>(base);
  sp_ = static_cast<std::int32_t>(bottom);
  KF_ASSERT(sp_ >= 0 && sp_ <= frame_base_ && frame_base_ <= mem_size_);
  if (bottom < base - args) std::memset(Memory() + bottom, 0, static_cast<std::size_t>(base - args - bottom));

  ++nest_depth_;
  std::int32_t result = 0;
  try {
    // Held for the run: a nested run may replace the cached one.
    const std::shared_ptr<script::Program> program =
        decoding_only_ ? nullptr : ProgramFor(id, ctx.code, ctx.code_size);
    result = script::InterpretScript(*this, ctx, program.get());
  } catch (...) {
    // A run that fails (an allocation that could not be made) leaves the
    // engine as the caller had it and gives the script's bytes back.
    --nest_depth_;
    frame_base_ = saved_base;
    sp_ = static_cast<std::int32_t>(caller);
    running_ = saved_running;
    bus_->ReleaseResource(sid, kScrp);
    throw;
  }
  --nest_depth_;
  if (ctx.fault) {
    ++faults_;
    char why[80];
    std::snprintf(why, sizeof why, "it stopped on bad byte code or a bad access at code offset %lld",
                  static_cast<long long>(ctx.pc));
    Fault(sid, why);
  }

  frame_base_ = saved_base;
  sp_ = static_cast<std::int32_t>(caller);
  running_ = saved_running;
  StoreResult(caller - 4, result);
  bus_->ReleaseResource(sid, kScrp);
}

void CScriptEngine::Fault(std::uint32_t script, const char* why) {
  if (bus_) damage_.Say(bus_, kScrp, script, why);
}

std::shared_ptr<script::Program> CScriptEngine::ProgramFor(std::int32_t id, const std::uint8_t* code,
                                                           std::int64_t size) {
  constexpr std::size_t kMaxPrograms = 256;
  constexpr std::int64_t kMaxProgramBytes = 8 << 20;
  const auto it = programs_.find(id);
  if (it != programs_.end() && it->second && script::ProgramUsable(*it->second, size)) return it->second;
  std::shared_ptr<script::Program> program = script::DecodeProgram(code, size);
  if (!program) return nullptr;
  if (it != programs_.end()) programs_.erase(it);
  if (programs_.size() >= kMaxPrograms || program_bytes_ + size > kMaxProgramBytes) {
    programs_.clear();
    program_bytes_ = 0;
  }
  programs_.emplace(id, program);
  program_bytes_ += size;
  return program;
}

std::int32_t CScriptEngine::RunScriptMessage(std::int32_t id, const MessageRecord* record) {
  // Runs started by messages can come back here through resource loads and
  // library events without any script calling another: the depth shared
  // with the loads bounds that cycle. Too deep, the run fails as a missing
  // script does.
  const plat::CallDepthScope depth;
  if (!depth.Allowed()) {
    ++faults_;
    Fault(static_cast<std::uint32_t>(id), "it is run deeper than scripts may nest");
    return 0;
  }
  ++run_depth_;
  const std::int32_t start = sp_;
  const std::int32_t argc = record && record->count > 0 ? record->count : 0;
  std::int32_t result = 0;
  auto finished = [this] {
    MessageBuf<0> done(MSG_SCRIPT_FINISHED);
    bus_->Send(&done);
  };
  try {
    if (std::int64_t{start} - 4 * std::int64_t{argc} - 4 >= 0 && start <= mem_size_) {
      for (std::int32_t i = 0; i < argc; ++i) {
        sp_ -= 4;
        const auto v = static_cast<std::int32_t>(record->Args()[i]);
        std::memcpy(Memory() + sp_, &v, sizeof v);
      }
      RunScript(id, argc);
      result = MemoryWord(Memory() + sp_ - 4);
    } else {
      ++faults_;  // no room on the stack for the arguments and the result
      Fault(static_cast<std::uint32_t>(id), "the script stack has no room for its arguments");
    }
  } catch (...) {
    // A failed run has ended all the same: the stack and the depth come
    // back, and the outermost run still says that it is over.
    sp_ = start;
    if (run_depth_ == 1 && bus_) kf::NoThrow("the end of a script run", finished);
    --run_depth_;
    throw;
  }
  sp_ = start;
  if (run_depth_ == 1 && bus_) finished();
  --run_depth_;
  return result;
}
