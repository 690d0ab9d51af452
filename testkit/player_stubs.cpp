/*
 * Two bus subscribers that stand in for real plug-ins: they answer messages from state the test
 * has set and log what they were asked. Init subscribes to each message id of a fixed list and
 * DeInit gives the same ids back, so both must use one list. HandleMessage returns 1 for a message
 * it has dealt with and passes the answer itself through *result or the message's out arguments.
 * The sprite stub also changes its own sprite map, so later queries see earlier placements and
 * removals.
 */
#include "testkit/player_stubs.h"

#include <memory>

#include "common/library_section_interface.h"
#include "common/msgids.h"

namespace testkit {

namespace {

// Each id is subscribed as a range of one, so the ids need not be adjacent. A message added to the
// switch in HandleMessage must be listed here too, or it is not subscribed.
constexpr std::uint32_t kSpriteIds[] = {
    MSG_GET_VIEW_ORIGIN,         MSG_SPRITE_AT_POINT, MSG_SPRITE_HIT_TEST, MSG_SPRITE_FROM_BMAP,
    MSG_SPRITE_FROM_BMAP_SCALED, MSG_SPRITE_REMOVE,   MSG_SPRITE_MOVE,     MSG_SPRITE_FIND};
constexpr std::uint32_t kSoundIds[] = {MSG_SOUND_PLAY, MSG_SOUND_STOP, MSG_SOUND_PAUSE, MSG_SOUND_STATUS};

// Copies the argument words, so the log does not depend on the sender's buffer. A pointer argument
// is logged as its bare word, without what it points to. It is a template because the two stubs
// have distinct Call types.
template <class Call>
Call Record(MessageRecord* msg) {
  Call c{msg->id, {}};
  for (std::int32_t i = 0; i < msg->count; ++i) c.args.push_back(msg->Args()[i]);
  return c;
}

template <class Call>
std::vector<Call> Of(const std::vector<Call>& calls, std::int32_t id) {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.id == id) out.push_back(c);
  return out;
}

}  // namespace

// ---- sprites ----

bool StubSprites::Init(CDispatcher* bus) {
  bus_ = bus;
  for (std::uint32_t id : kSpriteIds) bus_->Subscribe(this, id, id);
  return true;
}

void StubSprites::DeInit() {
  // Null before Init and after DeInit, so a second DeInit does nothing.
  if (bus_)
    for (std::uint32_t id : kSpriteIds) bus_->Unsubscribe(this, id, id);
  bus_ = nullptr;
}

std::vector<StubSprites::Call> StubSprites::CallsOf(std::int32_t id) const { return Of(calls_, id); }

int StubSprites::HandleMessage(MessageRecord* msg, MsgWord* result) {
  // Queries return from this first switch and so stay out of the log; whatever falls through is
  // recorded below.
  switch (msg->id) {
    case MSG_GET_VIEW_ORIGIN:
      if (auto* x = msg->OutArg<std::int32_t>(0)) *x = origin_x_;
      if (auto* y = msg->OutArg<std::int32_t>(1)) *y = origin_y_;
      return 1;
    case MSG_SPRITE_AT_POINT: {
      ++point_asks_;
      const std::int32_t x = msg->IntArg(0), y = msg->IntArg(1);
      *result = 0;
      // Walks backwards so that the box added last wins. With box 0..10 for sprite 5, then box
      // 5..15 for sprite 7 on both axes, point (7, 7) answers 7 and point (15, 15) answers 0.
      for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it) {
        if (x >= it->left && x < it->right && y >= it->top && y < it->bottom) {
          *result = it->sprite;
          break;
        }
      }
      return 1;
    }
    case MSG_SPRITE_HIT_TEST: {
      // Argument 0 must be -2, the screen image. At the default 640 x 480, point (639, 479) is a
      // hit and (640, 0) is not.
      const std::int32_t x = msg->IntArg(2), y = msg->IntArg(3);
      *result = msg->IntArg(0) == -2 && x >= 0 && y >= 0 && x < width_ && y < height_ ? 1 : 0;
      return 1;
    }
    case MSG_SPRITE_FIND:
      *result = sprites_.count(msg->IntArg(0)) != 0 ? 1 : 0;
      return 1;
    default:
      break;
  }
  // Recorded before the damage check, so a placement that makes no sprite still shows up in the
  // log.
  calls_.push_back(Record<Call>(msg));
  switch (msg->id) {
    case MSG_SPRITE_FROM_BMAP: {
      const std::int32_t id = msg->IntArg(0);
      // The map is left alone, so a sprite placed under this id before it was damaged stays as it
      // was.
      if (damaged_.count(id) != 0) return 1;
      sprites_[id] = Placed{msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), msg->IntArg(4), 100.0f};
      return 1;
    }
    case MSG_SPRITE_FROM_BMAP_SCALED: {
      const std::int32_t id = msg->IntArg(0);
      if (damaged_.count(id) != 0) return 1;  // no sprite, and 0
      // 1 when the sprite is new, 0 when an existing one was placed again.
      *result = id != 0 && sprites_.count(id) == 0 ? 1 : 0;
      // The scaled message orders its arguments differently: the level is argument 2 and the
      // position arguments 5 and 6. Id 0 is logged but not stored.
      if (id != 0)
        sprites_[id] =
            Placed{msg->IntArg(1), msg->IntArg(5), msg->IntArg(6), msg->IntArg(2), msg->FloatArg(7)};
      return 1;
    }
    case MSG_SPRITE_REMOVE: {
      const std::int32_t id = msg->IntArg(0);
      // Unsigned, so that the shift by 16 below brings in zeros and not the sign.
      const auto sub = static_cast<std::uint32_t>(msg->IntArg(1));
      for (auto it = sprites_.begin(); it != sprites_.end();) {
        const auto node_sub = static_cast<std::uint32_t>(it->second.sub_id);
        // Id 0 and sub-id 0 each match everything. A sub-id with an empty low half matches its
        // whole high half: 0x00030000 removes 0x00030001 and 0x00030002 but not 0x00040001, while
        // 0x00030001 needs an exact match.
        const bool id_ok = id == 0 || it->first == id;
        const bool sub_ok =
            sub == 0 || sub == node_sub || ((sub & 0xFFFF) == 0 && (sub >> 16) == (node_sub >> 16));
        it = id_ok && sub_ok ? sprites_.erase(it) : std::next(it);
      }
      return 1;
    }
    case MSG_SPRITE_MOVE: {
      auto it = sprites_.find(msg->IntArg(0));
      // Arguments 2 to 4 are added to the position and level, not assigned. An unknown sprite is
      // ignored, yet the message counts as handled.
      if (it != sprites_.end()) {
        it->second.x += msg->IntArg(2);
        it->second.y += msg->IntArg(3);
        it->second.level += msg->IntArg(4);
      }
      return 1;
    }
    default:
      return 0;
  }
}

// ---- sound ----

bool StubSound::Init(CDispatcher* bus) {
  bus_ = bus;
  for (std::uint32_t id : kSoundIds) bus_->Subscribe(this, id, id);
  return true;
}

void StubSound::DeInit() {
  if (bus_)
    for (std::uint32_t id : kSoundIds) bus_->Unsubscribe(this, id, id);
  bus_ = nullptr;
}

std::vector<StubSound::Call> StubSound::CallsOf(std::int32_t id) const { return Of(calls_, id); }

void StubSound::PlayFromStock(std::int32_t sound) {
  // Sound 0x00020005 is sound 5 of stock 2. Every failed step below returns without adding an
  // entry, so a missing sound shows as a gap in StockSounds().
  const auto stock_number = static_cast<std::int32_t>(static_cast<std::uint32_t>(sound) >> 16);
  MessageBuf<1> ask(MSG_ANIM_SOUND_STOCK, stock_number);
  auto* stock = reinterpret_cast<CLibrarySection*>(bus_->Send(&ask));
  if (!stock) return;
  LibraryEntry* entry = stock->FindEntry(static_cast<std::uint32_t>(sound) & 0xFFFF, FourCC("WAVE"));
  if (!entry) return;
  // Only the stream is owned here; the stock and its entry are borrowed and must not be deleted.
  std::unique_ptr<CResourceStream> stream(stock->OpenStream(entry));
  if (!stream) return;
  const std::uint32_t size = stream->Size();
  std::string bytes;
  // An empty sound is not locked, but is still listed, with no bytes.
  if (size > 0) {
    if (const void* p = stream->Lock(0, size)) bytes.assign(static_cast<const char*>(p), size);
    stream->Unlock(0, size);
  }
  stock_sounds_.emplace_back(sound, bytes);
}

int StubSound::HandleMessage(MessageRecord* msg, MsgWord* result) {
  // Unlike the sprite stub, this one logs its queries as well, so status requests appear in
  // Calls().
  calls_.push_back(Record<Call>(msg));
  switch (msg->id) {
    case MSG_SOUND_PLAY:
      if ((static_cast<std::uint32_t>(msg->IntArg(0)) >> 16) != 0) PlayFromStock(msg->IntArg(0));
      return 1;
    case MSG_SOUND_STATUS: {
      auto* position = msg->OutArg<std::int32_t>(1);
      auto* status = msg->OutArg<std::int32_t>(2);
      // Cleared first, so a channel that is out of range or has no scripted status reads as 0, 0.
      if (position) *position = 0;
      if (status) *status = 0;
      const std::int32_t channel = msg->IntArg(0);
      // Channels 0 to 5 exist. Outside them *result is 0 though the message is handled; a channel
      // in range without a script answers 1.
      if (channel < 0 || channel > 5) {
        *result = 0;
        return 1;
      }
      auto it = status_.find(channel);
      if (it != status_.end()) {
        if (status) *status = it->second.first;
        if (position) *position = it->second.second;
      }
      *result = 1;
      return 1;
    }
    default:
      return 1;
  }
}

}  // namespace testkit
