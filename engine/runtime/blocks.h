// Script control flow: code blocks run inline or by a new player, procedure
// definition and return, In blocks, and the loops. A command opens a context
// as the callee of the running one and answers 1, so that the player runs
// the new innermost context; when its block ends it resets itself and the
// caller goes on after the command. Loop contexts run no code themselves:
// their run decides the next round and opens a body context for it.
#pragma once

#include <cstdint>

#include "engine/runtime/interp.h"

// Opens `callee` as the callee of `context`: its caller and scope become
// the context, it runs on the context's player, and the interpreter keeps it
// alive until the player holds it.
void ExecutionContext_OpenCallee(ExecutionContext* context, ExecutionContext* callee);

// A block context over the block, of the block context type.
RefPtr<CommandBlockContext> BlockContext_New(CodeBlock* block);

// The context of an In block: names are looked up in the In object first;
// the entries it adds or reads are the object's.
class InBlockContext : public CommandBlockContext {
 public:
  InBlockContext(CodeBlock* block, Thing* object);
  InBlockContext(const InBlockContext& other) = default;
  Entry* firstEntry() override;
  void appendEntry(Entry* entry) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* resolveName(std::int16_t nameId) override;
  Thing* copy() override;
  Thing* object() const { return object_.get(); }

 private:
  RefPtr<Thing> object_;
};

// The object of the nearest In block from `context` out along the scope
// chain, or null outside every In block.
Thing* InBlock_innermostObject(ExecutionContext* context);

// The base of the loops: the body block, run once per round in a new
// loop-body context whose scope is the loop (so the body sees the loop's
// variable).
class LoopContext : public ExecutionContext {
 public:
  explicit LoopContext(CodeBlock* body);
  LoopContext(const LoopContext& other);
  RefPtr<ExecutionContext> run() override;
  Thing* copy() override;

 protected:
  // The next round: answers the body opened with `entry` as its 'it', or
  // finishes.
  virtual RefPtr<ExecutionContext> next();
  RefPtr<ExecutionContext> startBody(Entry* entry);
  // Resets the loop and answers its caller.
  RefPtr<ExecutionContext> finish();
  // Points the binding of the name at the entry (made when missing).
  void setBinding(std::int16_t nameId, Entry* entry);

  RefPtr<CodeBlock> body_;
};

// Procedures, blocks and loops: native routines.
std::uint8_t Blocks_RunBlock(ExecutionContext* context);
std::uint8_t Blocks_RunHeadedBlock(ExecutionContext* context);
std::uint8_t Blocks_StartBlock(ExecutionContext* context);
std::uint8_t Blocks_PushBlockScript(ExecutionContext* context);
std::uint8_t Blocks_ReturnValue(ExecutionContext* context);
std::uint8_t Blocks_Return(ExecutionContext* context);
std::uint8_t Blocks_WaitFrame(ExecutionContext* context);
std::uint8_t Blocks_Nothing(ExecutionContext* context);
std::uint8_t Procedures_Return(ExecutionContext* context);
std::uint8_t Procedures_NoResult(ExecutionContext* context);
std::uint8_t Procedures_Define(ExecutionContext* context);
std::uint8_t In_Run(ExecutionContext* context);
std::uint8_t Loops_Repeat(ExecutionContext* context);
std::uint8_t Loops_RepeatTimes(ExecutionContext* context);
std::uint8_t Loops_RepeatWithEach(ExecutionContext* context);
std::uint8_t Loops_RepeatFromToBy(ExecutionContext* context);
std::uint8_t Loops_RepeatFromTo(ExecutionContext* context);
std::uint8_t Loops_RepeatUpToBy(ExecutionContext* context);
std::uint8_t Loops_RepeatUpTo(ExecutionContext* context);
std::uint8_t Loops_RepeatDownToBy(ExecutionContext* context);
std::uint8_t Loops_RepeatDownTo(ExecutionContext* context);
std::uint8_t Loops_While(ExecutionContext* context);
std::uint8_t Loops_Until(ExecutionContext* context);

// Releases the defining contexts that procedure definitions hold. For tests
// and the end of a program.
void Procedures_releaseDefiners();
