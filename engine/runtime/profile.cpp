#include "engine/runtime/profile.h"

#include <ostream>
#include <sstream>

#include "engine/foundation/errors.h"
#include "engine/runtime/blocks.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

ProfileValue::ProfileValue(ProfileSection* section) : Item(Types_profile()), section_(section) {}

ProfileValue::~ProfileValue() {
  if (section_ && section_->active) Profile_EndSection(section_);
}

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
    v = NumberValue_NewReal(double(section_->total) / 1000.0);
  } else {
    return Item::getBuiltinProperty(nameId);
  }
  return Entry_Of(v.get());
}

Thing* ProfileValue::copy() { return new ProfileValue(*this); }

const TypeRecord* Types_profile() { return EngineTypes_find("profile section"); }

namespace {

std::uint8_t Begin(ExecutionContext* context, const char* title) {
  RefPtr<Thing> section(new ProfileValue(Profile_BeginSection(title)));
  ValueStack_PushNamed(context, section.get());
  RefPtr<CodeBlock> block = context->reader().skipBlock();
  RefPtr<CommandBlockContext> inner = BlockContext_New(block.get());
  ExecutionContext_OpenCallee(context, inner.get());
  return 1;
}

}  // namespace

std::uint8_t Profile_Begin(ExecutionContext* context) { return Begin(context, nullptr); }

std::uint8_t Profile_BeginFromText(ExecutionContext* context) {
  Entry* top = ValueStack_At(0);
  if (!top || !top->value()) {
    Engine_setCurrentMessage("must be a string");
    return 0;
  }
  // the title is the text the value shows
  std::ostringstream text;
  top->value()->describe(text, 0);
  std::string title = text.str();
  while (!title.empty() && (title.back() == ' ' || title.back() == '\n')) title.pop_back();
  ValueStack_Drop();
  return Begin(context, title.c_str());
}

std::uint8_t Profile_End(ExecutionContext* context) {
  auto* value = ValueStack_Operand<ProfileValue>(0, Types_profile());
  if (!value) return 0;
  Profile_EndSection(value->section());
  return context->returnNothingPop1();
}
