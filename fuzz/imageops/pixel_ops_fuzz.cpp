// Pixel reads and writes, opaque bounds, flood fills, turns, affine
// transforms and two-image mixes come from scripts: every coordinate, size,
// type, amount and matrix is outside input. Pointers point at buffers of
// the sizes the messages promise. Every access must stay inside its image
// and every lock must be given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bus.h"
#include "common/msgids.h"
#include "fuzz/imageops/arg_reader.h"
#include "plugins/imageops/imageops_subscriber.h"
#include "testkit/fake_bus.h"
#include "testkit/fake_image_owner.h"

using imagefuzz::Pixels;
using Reader = imagefuzz::ArgReader;

// Builds the same six images for each run, then sends seven messages in a fixed order over one
// bus, so a later message meets whatever the earlier ones left in the images. One reader supplies
// the arguments and gives 0 once the input is spent, so short inputs still send all seven. Open
// locks are counted once, after the last message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  testkit::FakeBus bus;
  testkit::FakeImageOwner owner;
  CImageOpsSubscriber ops;
  owner.Init(&bus);
  ops.Init(&bus);
  owner.AddImage(1, 16, 12, Pixels(16, 12, 1, true), 0);
  owner.AddImage(2, 9, 7, Pixels(9, 7, 2, true), 2);
  owner.AddImage(3, 9, 7, Pixels(9, 7, 3, true), 1, true);
  owner.AddImage(4, 5, 6, Pixels(5, 6, 4, true), 0);
  owner.AddImage(5, 5, 6, Pixels(5, 6, 5, true), 0, true);
  owner.AddResourceImage(6, 3, 4, Pixels(3, 4, 6, true), 0);
  Reader r(data, size);
  // Ids run from 0 to 7, and 0 and 7 match no image added above. A byte of 5 reads as -7 and gives
  // id 5; adding in unsigned arithmetic lets even the largest 32-bit value wrap without overflow.
  auto id = [&] { return static_cast<std::int32_t>((static_cast<std::uint32_t>(r.Next()) + 12u) % 8u); };
  std::int32_t outs[4] = {};
  auto out = [&](int i) { return (r.Next() & 1) ? PtrWord(&outs[i]) : MsgWord{0}; };

  MessageBuf<7> get(MSG_GET_PIXEL, IntWord(id()), IntWord(r.Next()), IntWord(r.Next()), out(0), out(1),
                    out(2), out(3));
  bus.Send(&get);
  MessageBuf<7> set(MSG_SET_PIXEL, IntWord(id()), IntWord(r.Next()), IntWord(r.Next()), IntWord(r.Next()),
                    IntWord(r.Next()), IntWord(r.Next()), IntWord(r.Next()));
  bus.Send(&set);
  MessageBuf<6> bounds(MSG_GET_OPAQUE_BOUNDS, IntWord(id()), out(0), out(1), out(2), out(3),
                       IntWord(r.Next()));
  bus.Send(&bounds);

  std::uint32_t pattern[16];
  for (auto& p : pattern) p = static_cast<std::uint32_t>(r.Next());
  MessageBuf<15> fill(MSG_FLOOD_FILL);
  fill.args[0] = id();
  fill.args[1] = id();
  for (int i = 2; i < 11; ++i) fill.args[i] = r.Next();
  // Replaces the value the loop drew for this argument, keeping the low 21 bits: -1 becomes
  // 0x1FFFFF.
  fill.args[6] = r.Next() & 0x1FFFFF;
  fill.args[11] = out(0);
  fill.args[12] = out(1);
  // The count stays within 0 to 16, the length of the pattern array, even when the next argument
  // passes null.
  fill.args[13] = static_cast<MsgWord>(static_cast<std::uint32_t>(r.Next()) % 17u);
  fill.args[14] = (r.Next() & 1) ? PtrWord(pattern) : MsgWord{0};
  bus.Send(&fill);

  MessageBuf<5> turn(MSG_ROTATE_FLIP, IntWord(id()), IntWord(id()), IntWord(r.Next()), IntWord(r.Next()),
                     IntWord(r.Next()));
  bus.Send(&turn);

  float record[6];
  for (auto& f : record) f = r.NextFloat();
  // The first id becomes 0 when the draw is 0, 3 or 6; otherwise a second draw supplies it.
  MessageBuf<3> affine(MSG_AFFINE_TRANSFORM, IntWord(id() % 3 == 0 ? 0 : id()), IntWord(id()),
                       PtrWord(record));
  bus.Send(&affine);

  std::int32_t mix_record[25];
  for (auto& v : mix_record) v = r.Next();
  MessageBuf<14> mix(MSG_MIX_IMAGES);
  mix.args[0] = id();
  mix.args[1] = id();
  mix.args[2] = id();
  for (int i = 3; i < 13; ++i) mix.args[i] = r.Next();
  mix.args[9] = r.Next() & 0x1FFFFF;
  // Gives 16 to 22; the unsigned cast keeps the remainder from going negative, so -12 gives 22.
  mix.args[10] = 16 + static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Next()) % 7u);
  if (mix.args[10] == 21)
    mix.args[11] = 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Next()) % 5u);
  mix.args[13] = (r.Next() & 1) ? PtrWord(mix_record) : MsgWord{0};
  bus.Send(&mix);

  if (owner.OpenLocks() != 0) std::abort();
  return 0;
}
