// The string group and the string opcodes, through the store's interface.
#include "plugins/script/tests/script_fixture.h"

namespace scripttest {
namespace {

class Strings : public ScriptFixture {
 protected:
  // Answers the text conversion as a host would for 8-bit literals: the
  // character count for a null buffer, then the characters.
  void AnswerConversion() {
    bus_.SetAnswer(MSG_CONVERT_TEXT, [this](MessageRecord* m, MsgWord* r) {
      const auto* text = m->PtrArg<const char>(0);
      const auto n = static_cast<std::int32_t>(m->Arg(1));
      ++conversions_;
      if (auto* out = m->PtrArg<std::uint16_t>(2))
        for (std::int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
      *r = n;
    });
  }
  int conversions_ = 0;
};

TEST_F(Strings, MoveAddAndCompareWorkOnCopies) {
  const std::int32_t a = strings_->Make(u"ab");
  const std::int32_t b = strings_->Make(u"cd");
  Set32(100, a);
  Set32(104, b);
  Set32(108, strings_->Retain(a));  // a second holder of "ab"
  ScriptWriter w;
  w.Op("ADD", kStr, {Dir(100), Dir(104)})  // copy on write: 100 gets a new string
      .Op("EQ", kStr, {Reg(1), Dir(104)})  // r1 holds no string: 0
      .Op("MOVE", kInt, {Reg(2), Dir(108)})
      .Op("NE", kStr, {Reg(2), Dir(108)})
      .Op("MOVE", kStr, {Dir(104), Imm(a)})  // a move from an immediate does nothing
      .Op("MOVE", kStr, {Dir(104), Dir(100)})
      .Op("MOVE", kInt, {Reg(3), Dir(104)})
      .Op("EQ", kStr, {Reg(3), Dir(100)})
      .Op("MUL", kInt, {Reg(3), Imm(10)})
      .Op("ADD", kInt, {Reg(3), Reg(2)})
      .Op("RETURN", kInt, {Reg(3)});
  EXPECT_EQ(RunCode(w), 10);
  EXPECT_NE(Get32(100), a);
  EXPECT_EQ(strings_->Text(Get32(100)), u"abcd");
  EXPECT_EQ(strings_->Text(a), u"ab");
  EXPECT_EQ(strings_->Text(b), u"abcd");
}

TEST_F(Strings, PushRetainsAndPopReleases) {
  const std::int32_t s = strings_->Make(u"z");
  Set32(100, s);
  ScriptWriter w;
  w.Op("PUSH", kStr, {Dir(100)})
      .Op("STRING_FREE", kStr, {Dir(100)})  // the stack keeps it alive
      .Op("POP", kStr, {Dir(104)});         // the last reference: freed, 0 stored
  Set32(104, -1);
  RunCode(w);
  EXPECT_EQ(Get32(100), s);  // not the last reference: the holder keeps its index
  EXPECT_EQ(Get32(104), 0);
  EXPECT_EQ(strings_->Live(), 0);

  const std::int32_t t = strings_->Make(u"y");
  Set32(100, t);
  ScriptWriter v;
  v.Op("PUSH", kStr, {Dir(100)}).Op("POP", kStr, {Dir(104)});
  RunCode(v);
  EXPECT_EQ(Get32(104), t);
  EXPECT_EQ(strings_->Refs(t), 1);
}

TEST_F(Strings, NewAndFreeCoverOneOrManySlots) {
  const std::int32_t kept = strings_->Make(u"k");
  Set32(204, kept);
  ScriptWriter w;
  w.Op("STRING_NEW", kStr, {Dir(200), Imm(3)})  // 200 and 208 get new strings, 204 a reference
      .Op("STRING_NEW", kStr, {Reg(5)})
      .Op("MOVE", kInt, {Dir(300), Reg(5)});
  RunCode(w);
  EXPECT_NE(Get32(200), 0);
  EXPECT_NE(Get32(208), 0);
  EXPECT_NE(Get32(300), 0);
  EXPECT_EQ(strings_->Refs(kept), 2);
  ScriptWriter v;
  v.Op("STRING_FREE", kStr, {Dir(200), Imm(3)});
  RunCode(v);
  EXPECT_EQ(Get32(200), 0);
  EXPECT_EQ(Get32(204), kept);
  EXPECT_EQ(Get32(208), 0);
  EXPECT_EQ(strings_->Refs(kept), 1);
}

TEST_F(Strings, ElementReferencesMakeTheStringUnique) {
  const std::int32_t s = strings_->Make(u"abc");
  Set32(100, s);
  Set32(104, strings_->Retain(s));
  ScriptWriter w;
  w.Op("ELEMENT_REF", kInt, {Dir(100), Imm(2), Dir(108)})  // int32 group: into op2
      .Op("MOVE", kShort, {Elem(108), Imm('X')})
      .Op("ELEMENT_REF", kStr, {Dir(104), Imm(0x10000)})  // string group: into op0, low 16 bits
      .Op("MOVE", kShort, {Elem(104), Imm('Y')});
  RunCode(w);
  const std::int32_t mine = Get32(108) >> 16;
  EXPECT_NE(mine, s);
  EXPECT_EQ(Get32(100), mine);
  EXPECT_EQ(Get32(108) & 0xFFFF, 2);
  EXPECT_EQ(strings_->Text(mine), u"abX");
  EXPECT_EQ(Get32(104), (s << 16) | 0);  // the other holder was alone: unchanged index
  EXPECT_EQ(strings_->Text(s), u"Ybc");
}

TEST_F(Strings, ElementAccessWiderThanTheStringStops) {
  const std::int32_t s = strings_->Make(u"ab");
  Set32(100, (s << 16) | 1);
  ScriptWriter w;
  w.Op("MOVE", kInt, {Elem(100), Imm(-1)}).Op("RETURN", kInt, {Imm(1)});
  EXPECT_EQ(RunCode(w), 0);
  EXPECT_EQ(strings_->Text(s), u"ab");
}

TEST_F(Strings, StringOpcodesNameTheirHolders) {
  Set32(100, strings_->Make(u"hello"));
  Set32(104, strings_->Make(u""));
  Set32(108, strings_->Make(u"XY"));
  ScriptWriter w;
  w.Op("STRING_LENGTH", kInt, {Dir(100), Dir(400)})
      .Op("SUBSTRING", kInt, {Dir(100), Dir(104), Imm(3), Imm(100), Dir(404)})  // "lo"
      .Op("STRING_INSERT", kInt, {Dir(108), Dir(104), Imm(1), Dir(408)})        // "lXYo"
      .Op("STRING_DELETE", kInt, {Dir(100), Imm(4), Imm(2), Dir(412)})          // nothing: -1
      .Op("STRING_DELETE", kInt, {Dir(100), Imm(0), Imm(1), Dir(416)})          // "llo"
      .Op("STRING_RESIZE", kInt, {Dir(108), Imm(3), Dir(420)})                  // "XY\0"
      .Op("STRING_LENGTH", kInt, {Imm(0), Dir(424)})
      .Op("MOVE", kInt, {Dir(428), Imm(-5)})
      .Op("STRING_LENGTH", kInt, {Dir(428)});  // one operand: nothing stored
  Set32(424, -1);
  RunCode(w);
  EXPECT_EQ(engine_->Faults(), 0);
  std::vector<std::int32_t> out;
  for (int off = 400; off <= 428; off += 4) out.push_back(Get32(off));
  EXPECT_EQ(out, (std::vector<std::int32_t>{5, 2, 2, -1, 2, 3, 0, -5}));
  EXPECT_EQ(strings_->Text(Get32(100)), u"llo");
  EXPECT_EQ(strings_->Text(Get32(104)), u"lXYo");
  EXPECT_EQ(strings_->Text(Get32(108)), std::u16string(u"XY\0", 3));
}

TEST_F(Strings, LiteralsFillTheStringThroughTheConversion) {
  AnswerConversion();
  const std::string text(130, 'q');  // three OP_DATA
  ScriptWriter w;
  w.Op("STRING_NEW", kStr, {Dir(100)})
      .Literal(Dir(100), "hi")
      .Op("STRING_NEW", kStr, {Dir(104)})
      .Literal(Dir(104), text)
      .Op("RETURN", kInt, {Imm(3)});
  EXPECT_EQ(RunCode(w), 3);
  EXPECT_EQ(strings_->Text(Get32(100)), u"hi");
  EXPECT_EQ(strings_->Text(Get32(104)), std::u16string(130, u'q'));
  EXPECT_EQ(conversions_, 4);
}

TEST_F(Strings, LiteralWithAMissingDataInstructionLeavesTheString) {
  AnswerConversion();
  Set32(100, strings_->Make(u"old"));
  ScriptWriter w;
  w.Op("STRING_LITERAL", kStr, {Dir(100), Imm(61)})  // expects two OP_DATA
      .Op("DATA", kNone, {Imm(0x41414141)})
      .Op("RETURN", kInt, {Imm(9)});
  EXPECT_EQ(RunCode(w), 9);
  EXPECT_EQ(strings_->Text(Get32(100)), u"old");
  EXPECT_EQ(conversions_, 0);
}

// The conversion a literal asks for is answered by code that releases the
// literal's variable (at an aligned and at an odd offset), while the count
// is asked for or once the text is written, and may create a string that
// takes the freed slot. The variable stays released, and no other holder's
// string is filled or given a second owner. (A shared string released by
// one of its holders keeps that holder, which may still change it.)
TEST_F(Strings, LiteralWhoseVariableIsReleasedDuringTheConversion) {
  struct Case {
    const char* what;
    std::int64_t at;  // the variable
    bool while_fill;  // released during the second call, else the first
    bool shared;      // a second variable holds the same string
    bool create;      // a new string is made after the release
  };
  const Case cases[] = {
      {"count, then a new string", 100, false, false, true},
      {"count, odd offset, then a new string", 101, false, false, true},
      {"fill", 100, true, false, false},
      {"fill, odd offset, shared", 101, true, true, false},
  };
  constexpr std::int64_t kOther = 200, kNew = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(Mem(), Mem() + engine_->MemorySize(), std::uint8_t{0});
    const std::int32_t s = strings_->Make(u"old");
    std::memcpy(Mem() + c.at, &s, sizeof s);
    if (c.shared) Set32(kOther, strings_->Retain(s));
    bool released = false;
    bus_.SetAnswer(MSG_CONVERT_TEXT, [&](MessageRecord* m, MsgWord* r) {
      const auto* text = m->PtrArg<const char>(0);
      const auto n = static_cast<std::int32_t>(m->Arg(1));
      auto* out = m->PtrArg<std::uint16_t>(2);
      if (out)
        for (std::int32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
      if ((out != nullptr) == c.while_fill && !released) {
        released = true;
        MessageBuf<1> release(MSG_STRING_RELEASE, PtrWord(Mem() + c.at));
        bus_.Send(&release);
        if (c.create) Set32(kNew, strings_->Make(u"new"));
      }
      *r = n;
    });
    ScriptWriter w;
    w.Literal(Dir(static_cast<std::int32_t>(c.at)), "hi").Op("RETURN", kInt, {Imm(5)});
    EXPECT_EQ(RunCode(w), 5);
    EXPECT_TRUE(released);
    std::int32_t now;
    std::memcpy(&now, Mem() + c.at, sizeof now);
    EXPECT_EQ(now, 0);
    if (c.shared) {
      EXPECT_EQ(strings_->Text(Get32(kOther)), u"old");
      EXPECT_EQ(strings_->Refs(Get32(kOther)), 1);
    }
    if (c.create) {
      EXPECT_EQ(Get32(kNew), s);  // the freed slot
      EXPECT_EQ(strings_->Text(s), u"new");
      EXPECT_EQ(strings_->Refs(s), 1);
    }
    EXPECT_EQ(strings_->Live(), (c.shared ? 1 : 0) + (c.create ? 1 : 0));
    EXPECT_EQ(engine_->Faults(), 0);
    for (std::int64_t at : {kOther, kNew}) {
      std::int32_t h = Get32(at);
      if (h) strings_->store->Release(&h);
    }
  }
}

TEST_F(Strings, LiteralCarryingMoreThanItsLengthStaysInItsBuffer) {
  // L = 1 but the OP_DATA carries 60 bytes; the conversion reads L + 3.
  bus_.SetAnswer(MSG_CONVERT_TEXT, [](MessageRecord* m, MsgWord* r) {
    const auto* text = m->PtrArg<const char>(0);
    std::int32_t sum = 0;
    for (int i = 0; i < 60; ++i) sum += text[i];  // the whole carried text is readable
    if (auto* out = m->PtrArg<std::uint16_t>(2)) out[0] = static_cast<std::uint16_t>(sum);
    *r = 1;
  });
  Set32(100, strings_->Make(u""));
  ScriptWriter w;
  std::vector<ScriptOperand> words(15, Imm(0x01010101));
  w.Op("STRING_LITERAL", kStr, {Dir(100), Imm(1)}).Op("DATA", kNone, words).Op("RETURN", kInt, {Imm(4)});
  EXPECT_EQ(RunCode(w), 4);
  EXPECT_EQ(strings_->Text(Get32(100)), std::u16string(1, char16_t{60}));
}

}  // namespace
}  // namespace scripttest
