// The script plug-in's outer subscriber: it owns the script memory with its
// stack, the string store and the event processor, runs compiled "SCRP"
// scripts on MSG_SCRIPT_RUN and lets scripts call each other and send any
// message of the bus.
//
// Script memory lies in the low-address arena, so the machine address of any
// of its bytes fits a 32-bit script slot exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/bus.h"
#include "common/damage_report.h"
#include "common/guarded_subscriber.h"
#include "platform/debug_assert.h"
#include "platform/lowmem.h"
#include "plugins/script/script_ops.h"
#include "plugins/script/script_strings.h"

class CScriptEngine : public CGuardedSubscriber {
 public:
  static constexpr std::int32_t kDefaultMem = 6000;
  static constexpr std::int32_t kDefaultStack = 2000;
  // Largest script memory the settings may ask for (ScriptMem + ScriptStack).
  static constexpr std::int64_t kMaxMemory = 64 << 20;
  // Deepest nesting of script runs (calls and nested MSG_SCRIPT_RUN).
  static constexpr int kMaxDepth = 200;

  // The plug-in's own string store and event processor.
  CScriptEngine();
  // Tests may hand in a stand-in store and leave out the event processor.
  CScriptEngine(std::unique_ptr<ScriptStrings> strings, std::unique_ptr<CSubscriber> events);
  ~CScriptEngine() override;
  CScriptEngine(const CScriptEngine&) = delete;
  CScriptEngine& operator=(const CScriptEngine&) = delete;

  const char* GetName() override { return "ScriptEngine"; }
  bool Init(CDispatcher* bus) override;
  void DeInit() override;

  // Runs one script to its end; its result is left in the 4-byte slot just
  // below the caller's stack pointer. argc -1 takes the callee's argument
  // bytes from the top of the stack as they are.
  void RunScript(std::int32_t id, std::int32_t argc);
  // The MSG_SCRIPT_RUN handler: pushes the record's arguments, runs, pops.
  std::int32_t RunScriptMessage(std::int32_t id, const MessageRecord* record);

  // Script memory and the registers of the running scripts' shared state.
  std::uint8_t* Memory() const { return mem_.As<std::uint8_t>(); }
  std::int64_t MemorySize() const { return mem_size_; }
  std::int32_t FrameBase() const { return frame_base_; }
  std::int32_t StackPointer() const { return sp_; }
  // The stack never leaves script memory: every caller checks the new
  // pointer first.
  void SetStackPointer(std::int32_t sp) {
    KF_ASSERT(sp >= 0 && sp <= mem_size_);
    sp_ = sp;
  }
  std::int32_t RunningScript() const { return running_; }
  int RunDepth() const { return run_depth_; }
  CDispatcher* Bus() const { return bus_; }
  ScriptStrings* Strings() const { return strings_.get(); }

  // The draw of OP_RANDOM: 0 .. 32767, the same sequence in every run.
  std::int32_t NextRandom() {
    rand_state_ = rand_state_ * 214013u + 2531011u;
    return static_cast<std::int32_t>((rand_state_ >> 16) & 0x7FFF);
  }

  // A budget of instructions for all runs together (0: no limit). When it is
  // spent every running script stops with result 0. For fuzzing and tests;
  // the product runs without a limit.
  void SetStepLimit(std::int64_t steps) {
    steps_left_ = steps;
    limited_ = steps > 0;
  }
  bool StepLimited() const { return limited_; }
  // Counts two instructions when the budget holds both; false (nothing
  // counted) when it does not, so that they can be counted one by one.
  bool TakeTwoSteps() {
    if (!limited_) return true;
    if (steps_left_ < 2) return false;
    steps_left_ -= 2;
    return true;
  }
  // Counts one instruction; false when the budget is spent.
  bool TakeStep() { return !limited_ || steps_left_-- > 0; }

  // Runs every script through the loop that decodes each instruction as it
  // reaches it, without decoded programs. For checks that compare the two.
  void UseDecodingLoopOnly(bool on) { decoding_only_ = on; }

  // Runs of scripts that stopped on bad byte code, a bad access or a missing
  // or malformed resource, since the engine was made.
  std::int64_t Faults() const { return faults_; }

 protected:
  int Dispatch(MessageRecord* msg, MsgWord* result) override;

 private:
  void MakeMemory(std::int64_t bytes);
  bool StoreResult(std::int64_t offset, std::int32_t value);
  // Says once why script `script` could not run or stopped.
  void Fault(std::uint32_t script, const char* why);
  // The decoded program of script `id` whose code is these bytes.
  std::shared_ptr<script::Program> ProgramFor(std::int32_t id, const std::uint8_t* code, std::int64_t size);

  CDispatcher* bus_ = nullptr;
  std::unique_ptr<ScriptStrings> strings_;
  std::unique_ptr<CSubscriber> events_;
  plat::LowBlock mem_;
  std::int64_t mem_size_ = 0;
  std::int32_t frame_base_ = 0;
  std::int32_t sp_ = 0;
  std::int32_t running_ = 0;
  int run_depth_ = 0;   // MSG_SCRIPT_RUN in progress
  int nest_depth_ = 0;  // RunScript in progress
  std::uint32_t rand_state_ = 1;
  std::int64_t steps_left_ = 0;
  bool limited_ = false;
  std::int64_t faults_ = 0;
  DamageReports damage_{"script"};
  bool decoding_only_ = false;
  // Decoded programs by script id, each checked against the live bytes
  // before a run; dropped all together when they grow too many.
  std::unordered_map<std::int32_t, std::shared_ptr<script::Program>> programs_;
  std::int64_t program_bytes_ = 0;
};
