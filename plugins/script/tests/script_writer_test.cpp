// Scripts typed by hand as bytes, so that the assembler and the interpreter
// cannot share a misreading of the encoding.
#include "plugins/script/tests/script_fixture.h"

namespace scripttest {
namespace {

std::string Hex(std::string_view hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Sums 10 + 9 + ... + 1 in r1 with a backward conditional jump.
const char* const kSumLoop =
    "51000000 00000000 00000000 00000000"  // length 12 + 69, unused, frame 0, arguments 0
    "03 22 02 01000000 01 00000000"        // MOVE int r1, 0
    "03 22 02 02000000 01 0A000000"        // MOVE int r2, 10
    "04 22 02 01000000 02 02000000"        // top: ADD int r1, r2
    "02 21 02 02000000"                    // DEC int r2
    "03 22 02 00000000 02 02000000"        // MOVE int r0, r2
    "52 21 01 DAFFFFFF"                    // JUMP_IF_NOT_ZERO int -38 (to top)
    "20 21 02 01000000";                   // RETURN int r1

// Arguments and a local: returns arg1 - arg2.
const char* const kFrame =
    "2B000000 00000000 0C000000 08000000"  // length 12 + 31, unused, frame 12, arguments 8
    "03 22 02 F4FFFFFF 02 FCFFFFFF"        // MOVE int [-12], [-4]
    "05 22 02 F4FFFFFF 02 F8FFFFFF"        // SUB int [-12], [-8]
    "20 21 02 F4FFFFFF";                   // RETURN int [-12]

// A string literal "hi", its index pushed and sent with message 6000.
const char* const kLiteralSend =
    "3E000000 00000000 00000000 00000000"        // length 12 + 50
    "63 82 02 64000000 01 02000000"              // STRING_LITERAL string [100], 2
    "62 01 01 68690000"                          // DATA "hi\0\0"
    "40 21 02 64000000"                          // PUSH int [100]  (no reference taken)
    "13 23 01 70170000 01 01000000 02 01000000"  // SEND int 6000, 1, r1
    "20 21 02 01000000";                         // RETURN int r1

TEST_F(ScriptFixture, WriterMatchesHandTypedScripts) {
  ScriptWriter sum;
  sum.Op("MOVE", kInt, {Reg(1), Imm(0)})
      .Op("MOVE", kInt, {Reg(2), Imm(10)})
      .Label("top")
      .Op("ADD", kInt, {Reg(1), Reg(2)})
      .Op("DEC", kInt, {Reg(2)})
      .Op("MOVE", kInt, {Reg(0), Reg(2)})
      .Op("JUMP_IF_NOT_ZERO", kInt, {To("top")})
      .Op("RETURN", kInt, {Reg(1)});
  EXPECT_EQ(sum.Build(), Hex(kSumLoop));

  ScriptWriter frame;
  frame.Op("MOVE", kInt, {Dir(-12), Dir(-4)})
      .Op("SUB", kInt, {Dir(-12), Dir(-8)})
      .Op("RETURN", kInt, {Dir(-12)});
  EXPECT_EQ(frame.Build(12, 8), Hex(kFrame));

  ScriptWriter lit;
  lit.Literal(Dir(100), "hi")
      .Op("OP_PUSH", kInt, {Dir(100)})
      .Op("SEND", kInt, {Imm(6000), Imm(1), Reg(1)})
      .Op("RETURN", kInt, {Reg(1)});
  EXPECT_EQ(lit.Build(), Hex(kLiteralSend));
  EXPECT_EQ(ScriptWriter::OpcodeOf("OP_ATAN"), 122);
  EXPECT_EQ(ScriptWriter::OpcodeOf("BOGUS"), -1);
  EXPECT_THROW(ScriptWriter().Op("JUMP", kInt, {To("nowhere")}).Code(), std::invalid_argument);
}

TEST_F(ScriptFixture, HandTypedScriptsRun) {
  bus_.AddResource(1, kScrp, Hex(kSumLoop));
  EXPECT_EQ(Run(1), 55);
  bus_.AddResource(2, kScrp, Hex(kFrame));
  EXPECT_EQ(Run(2, {10, 3}), 7);

  bus_.SetAnswer(MSG_CONVERT_TEXT, [](MessageRecord* m, MsgWord* r) {
    const auto* text = m->PtrArg<const char>(0);
    if (auto* out = m->PtrArg<std::uint16_t>(2))
      for (int i = 0; i < m->IntArg(1); ++i) out[i] = static_cast<unsigned char>(text[i]);
    *r = m->Arg(1);
  });
  std::u16string sent;
  bus_.SetAnswer(6000, [&](MessageRecord* m, MsgWord* r) {
    sent = strings_->Text(m->IntArg(0));
    *r = 31;
  });
  Set32(100, strings_->Make(u""));
  bus_.AddResource(3, kScrp, Hex(kLiteralSend));
  EXPECT_EQ(Run(3), 31);
  EXPECT_EQ(sent, u"hi");
}

}  // namespace
}  // namespace scripttest
