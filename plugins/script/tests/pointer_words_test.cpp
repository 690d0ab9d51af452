// Pointer arguments that a script or resource data may have computed: the
// script plug-in's handlers answer failure and change nothing when a pointer
// argument names no room for what they would read or write.
#include <functional>
#include <string>

#include "plugins/script/tests/script_fixture.h"
#include "testkit/bad_words.h"

namespace scripttest {
namespace {

using PointerWords = ScriptFixture;

TEST_F(PointerWords, RefusedWordsFailAndChangeNothing) {
  ScriptWriter returns;
  returns.Op("RETURN", kInt, {Imm(77)});
  Add(2, returns);
  const std::int32_t s = view_.Make(u"abc");
  const std::int32_t live = view_.Live();
  auto send = [&](std::int32_t id, MsgWord a, MsgWord b = 0, MsgWord c = 0) {
    MessageBuf<3> m(id, a, b, c);
    return bus_.Send(&m);
  };
  struct Case {
    const char* handler;
    std::size_t bytes, align;
    std::function<MsgWord(MsgWord)> send;
  };
  const Case cases[] = {
      // The record's header; the script would answer 77.
      {"run record", sizeof(MessageRecord), alignof(MsgWord),
       [&](MsgWord w) { return send(MSG_SCRIPT_RUN, 2, w); }},
      // A text of two-byte units without its end in the block.
      {"new string's text", 4, alignof(char16_t), [&](MsgWord w) { return send(MSG_STRING_CREATE, w); }},
      // Holders are read and written bytewise: no alignment asked.
      {"holder to resize", 4, 1, [&](MsgWord w) { return send(MSG_STRING_RESIZE, w, 9); }},
      {"holder to fill", 4, 1, [&](MsgWord w) { return send(MSG_STRING_SET_TEXT, w, 1, 2); }},
  };
  for (const Case& c : cases) {
    testkit::BadPointerWords bad(c.bytes, c.align);
    for (const auto& b : bad.Cases()) {
      SCOPED_TRACE(std::string(c.handler) + ": " + b.what);
      EXPECT_EQ(c.send(b.word), 0);
      EXPECT_TRUE(bad.Untouched());
      EXPECT_EQ(view_.Live(), live);
      EXPECT_EQ(view_.Text(s), u"abc");
    }
  }

  // A record whose count runs past its block is refused as a whole; the
  // same record with the words it claims runs.
  plat::LowBlock block(sizeof(MessageRecord) + sizeof(MsgWord));
  auto* record = block.As<MessageRecord>();
  record->SetHeader(static_cast<std::int32_t>(block.size()), 1);
  record->count = 2;
  EXPECT_EQ(send(MSG_SCRIPT_RUN, 2, PtrWord(record)), 0);
  record->count = 1;
  EXPECT_EQ(send(MSG_SCRIPT_RUN, 2, PtrWord(record)), 77);
}

}  // namespace
}  // namespace scripttest
