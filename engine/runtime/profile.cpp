/*
 * Lets scripts time a block of code and read the result as a value. Both begin routines end in one
 * helper, which opens a held profile section, pushes a value wrapping it and runs the block that
 * follows as a callee. The end routine takes such a value from the stack and stops its section.
 * Copies of a value share one section, each with its own hold on it.
 */
#include "engine/runtime/profile.h"

#include <ostream>

#include "engine/foundation/errors.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/scripttext.h"
#include "engine/runtime/startup.h"
#include "engine/runtime/timevalue.h"

// Adds no hold, yet the destructor gives one back: pass a section that is already held for this
// value.
ProfileValue::ProfileValue(ProfileSection* section) : Item(Types_profile()), section_(section) {}

ProfileValue::ProfileValue(const ProfileValue& other) : Item(other), section_(other.section_) {
  Profile_HoldSection(section_);
}

ProfileValue::~ProfileValue() { Profile_ReleaseSection(section_); }

void ProfileValue::describe(std::ostream& out, int indent) {
  out << className() << " titled " << (section_ ? section_->title : std::string());
  describeBody(out, indent);
}

Entry* ProfileValue::getBuiltinProperty(std::int16_t nameId) {
  if (!section_) return Item::getBuiltinProperty(nameId);
  RefPtr<Thing> v;
  if (nameId == -214) {
    v = NumberValue_NewInteger(section_->count);
  } else if (nameId == -57) {
    // the total as a time value: whole seconds, the rest in milliseconds
    v = new TimeValue(std::int32_t(section_->total / 1000), std::int32_t(section_->total % 1000));
  } else if ((nameId == -202 || nameId == -159 || nameId == -190) && Types_string()) {
    const std::string text = nameId == -202 ? section_->title : nameId == -159 ? report() : line();
    v = ScriptText_new(text);
  } else {
    // The three text properties also end here while there is no string type.
    return Item::getBuiltinProperty(nameId);
  }
  return Entry_Of(v.get());
}

Thing* ProfileValue::copy() { return new ProfileValue(*this); }

const TypeRecord* Types_profile() {
  static constinit EngineTypeHandle handle("profile section");
  return handle.get();
}

namespace {

std::uint8_t Begin(ExecutionContext* context, const char* title) {
  RefPtr<Thing> section(new ProfileValue(Profile_BeginHeldSection(title)));
  ValueStack_PushNamed(context, section.get());
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<CommandBlockContext> inner = BlockContext_New(block.get());
  ExecutionContext_OpenCallee(context, inner.get());
  return 1;
}

}  // namespace

std::uint8_t Profile_Begin(ExecutionContext* context) { return Begin(context, nullptr); }

std::uint8_t Profile_BeginFromText(ExecutionContext* context) {
  std::string title;
  if (!ScriptText_operand(0, &title)) return 0;
  // The title was copied out first, so it outlives the dropped operand.
  ValueStack_Drop();
  return Begin(context, title.c_str());
}

std::uint8_t Profile_End(ExecutionContext* context) {
  auto* value = ValueStack_Operand<ProfileValue>(0, Types_profile());
  if (!value) return 0;
  // Stopping leaves the value's hold in place, so remaining references can still read the section.
  Profile_StopSection(value->section());
  return context->returnNothingPop1();
}
