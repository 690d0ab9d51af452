#include "player/animation_engine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/library_section_interface.h"
#include "common/msgids.h"
#include "platform/le_bytes.h"
#include "player/datalib/section_reader.h"

namespace {

constexpr std::uint32_t kAnimType = FourCC("ANIM");
constexpr std::uint32_t kStockType = FourCC("STOC");
constexpr std::uint64_t kHeader = 8;
constexpr std::uint64_t kTrackRecord = 8;
constexpr std::uint16_t kHoldWord = 0xFFFF;
constexpr std::uint32_t kIds[] = {
    MSG_ANIM_START, MSG_ANIM_STOP, MSG_ANIM_MOVE_BY, MSG_ANIM_SET_SCALE,   MSG_ANIM_PAUSE,
    MSG_ANIM_QUERY, MSG_ANIM_LIST, MSG_ANIM_ADVANCE, MSG_ANIM_SOUND_STOCK, MSG_RESOURCE_UNLOADED};

constexpr std::uint32_t High(std::uint32_t v) { return v & 0xFFFF0000u; }
constexpr std::uint32_t Low(std::uint32_t v) { return v & 0xFFFFu; }

// Counts a walk over the instance list, during which a frame step (the only
// thing that takes instances out) must not run.
struct Walk {
  explicit Walk(int& count) : n(count) { ++n; }
  ~Walk() { --n; }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  int& n;
};

}  // namespace

bool CAnimationEngine::Matches(const Instance& inst, std::uint32_t a) {
  if (a == 0) return true;
  if (High(a) != High(inst.id)) return false;
  return Low(a) == 0 || Low(a) == inst.ResourceId() || Low(a) == Low(inst.start_value);
}

bool CAnimationEngine::MatchesRunning(const Instance& inst, std::uint32_t a) {
  return inst.Running() && High(a) == High(inst.id) && (Low(a) == 0 || Low(a) == inst.ResourceId());
}

bool CAnimationEngine::Init(CDispatcher* bus) {
  if (!bus) return false;
  bus_ = bus;
  for (std::uint32_t id : kIds) bus_->Subscribe(this, id, id);
  return true;
}

void CAnimationEngine::DeInit() {
  if (!bus_) return;
  Stop(0);
  for (std::uint32_t id : kIds) bus_->Unsubscribe(this, id, id);
  bus_ = nullptr;
}

int CAnimationEngine::HandleMessage(MessageRecord* msg, MsgWord* result) {
  if (!bus_) return 0;
  switch (msg->id) {
    case MSG_ANIM_START: {
      const auto a = static_cast<std::uint32_t>(msg->IntArg(0));
      *result = Start(Low(a), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3), High(a));
      return 1;
    }
    case MSG_ANIM_STOP:
      *result = Stop(static_cast<std::uint32_t>(msg->IntArg(0))) ? 1 : 0;
      return 1;
    case MSG_ANIM_PAUSE:
      Pause(static_cast<std::uint32_t>(msg->IntArg(0)), msg->IntArg(1));
      *result = 0;
      return 1;
    case MSG_ANIM_MOVE_BY:
      MoveBy(static_cast<std::uint32_t>(msg->IntArg(0)), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3),
             ++move_mark_);
      return 1;
    case MSG_ANIM_SET_SCALE:
      SetScale(static_cast<std::uint32_t>(msg->IntArg(0)), msg->IntArg(1), msg->IntArg(2), msg->IntArg(3));
      return 1;
    case MSG_ANIM_QUERY:
      *result = Query(msg);
      return 1;
    case MSG_ANIM_LIST:
      *result = List(msg);
      return 1;
    case MSG_ANIM_ADVANCE:
      Advance();
      return 1;
    case MSG_ANIM_SOUND_STOCK:
      *result = PtrWord(Stock(static_cast<std::int16_t>(msg->IntArg(0) & 0xFFFF)));
      return 1;
    case MSG_RESOURCE_UNLOADED:
      if (static_cast<std::uint32_t>(msg->IntArg(1)) == kAnimType)
        ScoreGone(static_cast<std::uint32_t>(msg->IntArg(0)), msg->PtrArg<CLibrarySection>(2));
      return 0;  // the others hear of it as well
    default:
      return 0;
  }
}

// ---- starting and stopping ----

MsgWord CAnimationEngine::Start(std::uint32_t resource, std::int32_t x, std::int32_t y, std::int32_t z,
                                std::uint32_t start_value) {
  if (resource == 0) return 1;
  const std::uint32_t id = High(start_value) | resource;
  Stop(id);

  const auto* data = static_cast<const std::uint8_t*>(bus_->GetResource(resource, kAnimType));
  if (!data) return 0;
  auto* stock = static_cast<CLibrarySection*>(const_cast<void*>(bus_->GetResource(resource, kStockType)));

  // What may be read: the bytes handed out, the resource's first chunk (for
  // a score inside a sound stock, the one in the stock).
  const std::uint64_t size = bus_->GetResourceSize(resource, kAnimType);
  const std::uint32_t tracks = size >= kHeader ? le::U32(data) : 0;
  const std::uint32_t steps = size >= kHeader ? le::U32(data + 4) : 0;
  if (size < kHeader || tracks > kMaxTracks || steps > kMaxFrameSteps ||
      kHeader + kTrackRecord * tracks > size) {
    bus_->ReleaseResource(resource, kAnimType);
    return 0;
  }

  auto inst = std::make_unique<Instance>();
  inst->id = id;
  inst->start_value = start_value;
  inst->x = x;
  inst->y = y;
  inst->z = z;
  inst->frames_total = inst->frames_left = steps + 1;
  inst->data = data;
  inst->size = size;
  inst->held = true;
  // Started by a handler in the first pass of a frame step (a cue, the end
  // of an animation): that pass meets it, and so does the second. Started
  // in the second pass (a nested track), or past the bound of starts in one
  // step: it first steps in the next step, where both passes meet it, so
  // its cue tracks and its other tracks read its stream in turn.
  if (pass_ == 2 || (pass_ == 1 && ++starts_in_step_ > kMaxStartsPerStep)) inst->held_back = step_serial_;
  inst->track_count = static_cast<int>(tracks);
  bool leading = true;
  for (std::uint32_t i = 0; i < tracks; ++i) {
    const std::uint8_t* r = data + kHeader + kTrackRecord * i;
    Track& t = inst->tracks[i];
    t.kind = le::U16(r);
    t.sub = le::U16(r + 2);
    t.value = le::U32(r + 4);
    if (leading && t.kind == kCue) {
      ++inst->cue_count;
    } else {
      leading = false;
    }
  }
  inst->pos = kHeader + kTrackRecord * tracks;
  if (stock) {
    inst->stock = stock;
    inst->stock_number = stock_counter_ == 0 ? 1 : stock_counter_;
    stock_counter_ = static_cast<std::uint16_t>(inst->stock_number + 1);
  }
  instances_.push_back(std::move(inst));
  ++added_;

  MessageBuf<2> started(MSG_ANIM_STARTED, static_cast<MsgWord>(static_cast<std::int32_t>(id)),
                        start_value != 0 ? 1 : 0);
  Send(&started);
  return 1;
}

std::int32_t CAnimationEngine::SoundId(const Instance& inst, std::uint16_t item) const {
  return static_cast<std::int32_t>(inst.stock_number != 0 ? (std::uint32_t{inst.stock_number} << 16) | item
                                                          : item);
}

void CAnimationEngine::Release(Instance& inst) {
  if (!inst.held) return;
  inst.held = false;
  inst.stock = nullptr;  // closed with the score
  bus_->ReleaseResource(inst.ResourceId(), kAnimType);
}

void CAnimationEngine::StopInstance(Instance& inst) {
  if (!inst.Running()) return;
  inst.frames_left = 0;
  for (int i = 0; i < inst.track_count; ++i) {
    const Track& t = inst.tracks[i];
    if (t.kind == kSound && i >= inst.cue_count && t.item != 0) {
      MessageBuf<2> stop(MSG_SOUND_STOP, SoundId(inst, t.item), 0);
      Send(&stop);
    }
  }
  Release(inst);
}

void CAnimationEngine::ScoreGone(std::uint32_t resource, CLibrarySection* section) {
  // The notice comes while the entry still has its bytes: an instance plays
  // from that section when it holds exactly those bytes.
  const LibraryEntry* entry = section ? section->FindEntry(resource, kAnimType) : nullptr;
  if (!entry || !entry->address) return;
  Walk walk(walking_);
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& inst = **it;
    ++it;
    if (!inst.held || inst.ResourceId() != resource || inst.data != entry->address) continue;
    // Its reference went with the section; a release now would reach
    // another library's entry of the same id.
    inst.held = false;
    inst.stock = nullptr;
    StopInstance(inst);
  }
}

bool CAnimationEngine::Stop(std::uint32_t request) {
  Walk walk(walking_);
  bool matched = false;
  // Only running instances: a stopped one has given its score back already.
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& inst = **it;
    ++it;
    if (!inst.Running() || !Matches(inst, request)) continue;
    matched = true;
    StopInstance(inst);
  }
  return matched;
}

void CAnimationEngine::Pause(std::uint32_t request, std::int32_t flag) {
  Walk walk(walking_);
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& inst = **it;
    ++it;
    if (!Matches(inst, request)) continue;
    inst.paused = flag != 0;
    if (!inst.paused) continue;
    for (int i = inst.cue_count; i < inst.track_count; ++i) {
      const Track& t = inst.tracks[i];
      if (t.kind == kSound && t.item != 0) {
        MessageBuf<2> pause(MSG_SOUND_PAUSE, t.sub, flag);
        Send(&pause);
      }
    }
  }
}

void CAnimationEngine::MoveBy(std::uint32_t request, std::int32_t dx, std::int32_t dy, std::int32_t dz,
                              std::uint32_t mark) {
  Walk walk(walking_);
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& inst = **it;
    ++it;
    // Each instance moves once per request, however the nesting loops.
    if (!MatchesRunning(inst, request) || inst.mark == mark) continue;
    inst.mark = mark;
    inst.x += dx;
    inst.y += dy;
    inst.z += dz;
    for (int i = inst.cue_count; i < inst.track_count; ++i) {
      const Track& t = inst.tracks[i];
      if (t.item == 0) continue;
      if (t.kind == kNested) {
        MoveBy(High(inst.id) | t.item, dx, dy, dz, mark);
      } else if (t.kind == kSprite) {
        MessageBuf<6> move(MSG_SPRITE_MOVE, t.item, static_cast<std::int32_t>(inst.id), dx, dy, dz, 0);
        Send(&move);
      }
    }
  }
}

void CAnimationEngine::SetScale(std::uint32_t request, std::int32_t scale, std::int32_t pivot_x,
                                std::int32_t pivot_y) {
  Walk walk(walking_);
  for (auto it = instances_.begin(); it != instances_.end();) {
    Instance& inst = **it;
    ++it;
    if (!MatchesRunning(inst, request) || inst.scale == scale) continue;
    inst.pivot_x = pivot_x;
    inst.pivot_y = pivot_y;
    inst.scale = scale;
    for (int i = inst.cue_count; i < inst.track_count; ++i) {
      const Track& t = inst.tracks[i];
      // A nested track that started nothing has item 0, which as a request
      // would name every animation of the library.
      if (t.kind == kNested && t.item != 0) {
        SetScale(High(inst.id) | t.item, scale, pivot_x, pivot_y);
      } else if (t.kind == kSprite && t.item != 0) {
        MessageBuf<8> place(MSG_SPRITE_FROM_BMAP_SCALED, t.item, static_cast<std::int32_t>(inst.id),
                            inst.z + t.sub, inst.pivot_x - t.dx, inst.pivot_y - t.dy, inst.x + t.dx,
                            inst.y + t.dy, FloatWord(static_cast<float>(inst.scale)));
        Send(&place);
      }
    }
  }
}

MsgWord CAnimationEngine::Query(MessageRecord* msg) const {
  const auto id = static_cast<std::uint32_t>(msg->IntArg(0));
  for (const auto& p : instances_) {
    const Instance& inst = *p;
    if (!inst.Running() || inst.id != id) continue;
    const std::int32_t values[8] = {inst.x,
                                    inst.y,
                                    inst.z,
                                    inst.scale,
                                    inst.pivot_x,
                                    inst.pivot_y,
                                    static_cast<std::int32_t>(inst.frames_left),
                                    0};
    for (int i = 0; i < 8; ++i)
      if (auto* out = msg->OutArg<std::int32_t>(i + 1)) *out = values[i];
    return 1;
  }
  return 0;
}

MsgWord CAnimationEngine::List(MessageRecord* msg) const {
  const std::int64_t capacity = msg->IntArg(1);
  auto* buffer = msg->OutArray<std::int32_t>(0, capacity);
  const std::int64_t skip = msg->IntArg(2);
  std::int64_t i = 0;
  for (const auto& p : instances_) {
    if (!p->Running()) continue;
    if (buffer && i >= skip && i < skip + capacity) buffer[i - skip] = static_cast<std::int32_t>(p->id);
    ++i;
  }
  return static_cast<MsgWord>(i);
}

CLibrarySection* CAnimationEngine::Stock(std::int32_t number) const {
  // Only an instance that still holds its score has its stock open.
  for (const auto& p : instances_)
    if (p->stock && p->held && static_cast<std::int16_t>(p->stock_number) == number) return p->stock;
  return nullptr;
}

// ---- the frame step ----

bool CAnimationEngine::ReadWord(Instance& inst, std::uint16_t* w) {
  if (!inst.held || inst.broken) return false;
  if (inst.pos + 2 > inst.size) {
    inst.broken = true;
    return false;
  }
  *w = le::U16(inst.data + inst.pos);
  inst.pos += 2;
  return true;
}

bool CAnimationEngine::NextItem(Instance& inst, Track& t, std::uint16_t* item) {
  if (t.hold != 0) {
    --t.hold;
    ++t.since;
    return false;
  }
  std::uint16_t w;
  if (!ReadWord(inst, &w)) return false;
  if (w == kHoldWord) {
    std::uint16_t n;
    if (!ReadWord(inst, &n)) return false;
    t.hold = static_cast<std::uint32_t>(n) - 1u;
    ++t.since;
    return false;
  }
  t.since = 0;
  *item = w;
  return true;
}

void CAnimationEngine::End(std::unique_ptr<Instance> inst, bool with_sprites) {
  for (int i = inst->cue_count; i < inst->track_count; ++i) {
    const Track& t = inst->tracks[i];
    if (t.kind == kSound && t.item != 0) {
      MessageBuf<2> stop(MSG_SOUND_STOP, SoundId(*inst, t.item), 0);
      Send(&stop);
    }
  }
  if (with_sprites) {
    for (int i = inst->cue_count; i < inst->track_count; ++i) {
      const Track& t = inst->tracks[i];
      if (t.kind == kSprite && t.item != 0) {
        MessageBuf<2> remove(MSG_SPRITE_REMOVE, t.item, static_cast<std::int32_t>(inst->id));
        Send(&remove);
      }
    }
  }
  // A stopped instance gave its score back when it was stopped.
  Release(*inst);
}

void CAnimationEngine::ScoreRanOut(Instance& inst) {
  char why[64];
  std::snprintf(why, sizeof why, "its frame stream ends before its %u steps", inst.frames_total - 1);
  damage_.Say(bus_, kAnimType, inst.ResourceId(), why);
  // It ends at the next step as one that has shown all its frames: its last
  // picture stays and its end is announced.
  inst.frames_left = 1;
}

void CAnimationEngine::RunCues(Instance& inst) {
  const std::int32_t frame = static_cast<std::int32_t>(inst.frames_total - inst.frames_left + 1);
  for (int i = 0; i < inst.cue_count && inst.held; ++i) {
    std::uint16_t w;
    if (!NextItem(inst, inst.tracks[i], &w)) continue;
    inst.tracks[i].item = w;
    MessageBuf<2> cue(w, static_cast<std::int32_t>(inst.id), frame);
    Send(&cue);
  }
}

void CAnimationEngine::SyncSound(Instance& inst, Track& t) {
  std::int32_t fps = 0, position = 0, status = 0;
  MessageBuf<2> info(MSG_SYSTEM_INFO, 8, PtrWord(&fps));
  const MsgWord have_fps = Send(&info);
  MessageBuf<3> ask(MSG_SOUND_STATUS, t.sub, PtrWord(&position), PtrWord(&status));
  const MsgWord have_status = Send(&ask);
  if (have_fps == 0 || have_status == 0 || status == 0) return;
  const std::int64_t v = std::int64_t{fps} * (std::int64_t{position} - 65536) / 22050;
  const std::int64_t f = t.since;
  const std::int64_t tolerance = fps / 3;
  if (v > f + tolerance) {
    MessageBuf<2> pause(MSG_SOUND_PAUSE, t.sub, 1);
    Send(&pause);
    if (status == 1) Send(&pause);
  } else if (status == 2 && v < f - tolerance) {
    MessageBuf<2> resume(MSG_SOUND_PAUSE, t.sub, 0);
    Send(&resume);
  }
  (void)inst;
}

void CAnimationEngine::RunTracks(Instance& inst) {
  // At most one sprite of each track leaves and one is placed.
  std::int32_t to_remove[kMaxTracks], placed[kMaxTracks];
  int removing = 0, placing = 0;
  const auto id = static_cast<std::int32_t>(inst.id);
  for (int i = inst.cue_count; i < inst.track_count && inst.held && !inst.broken; ++i) {
    Track& t = inst.tracks[i];
    if (t.kind == kSound && t.item != 0) {
      SyncSound(inst, t);
      if (!inst.held) break;
    }
    std::uint16_t w;
    if (!NextItem(inst, t, &w)) continue;
    switch (t.kind) {
      case kSound: {
        t.item = w;
        MessageBuf<2> play(MSG_SOUND_PLAY, SoundId(inst, w), t.sub);
        Send(&play);
        break;
      }
      case kNested:
        t.item = w;
        Start(w, inst.x, inst.y, inst.z, inst.id);
        break;
      case kSprite: {
        if (w == 0) {
          // Sprite 0 would name every sprite of the animation.
          if (t.item != 0) to_remove[removing++] = t.item;
          t.item = 0;
          break;
        }
        std::uint16_t dx, dy;
        if (!ReadWord(inst, &dx) || !ReadWord(inst, &dy)) break;
        t.dx = static_cast<std::int16_t>(dx);
        t.dy = static_cast<std::int16_t>(dy);
        if (t.item != 0 && t.item != w) to_remove[removing++] = t.item;
        placed[placing++] = w;
        const std::int32_t sub_id =
            inst.frames_left == t.value ? static_cast<std::int32_t>(High(inst.id)) : id;
        MessageBuf<8> place(MSG_SPRITE_FROM_BMAP_SCALED, w, sub_id, inst.z + t.sub, inst.pivot_x - t.dx,
                            inst.pivot_y - t.dy, inst.x + t.dx, inst.y + t.dy,
                            FloatWord(static_cast<float>(inst.scale)));
        if (Send(&place) == 0) {
          for (int k = inst.cue_count; k < inst.track_count; ++k)
            if (inst.tracks[k].kind == kSprite && inst.tracks[k].item == w) inst.tracks[k].item = 1;
        }
        t.item = w;
        break;
      }
      default:
        t.item = w;
        break;
    }
  }
  // Sprites that left a track and were not placed again by another.
  std::sort(to_remove, to_remove + removing);
  std::sort(placed, placed + placing);
  std::int32_t gone[kMaxTracks];
  const int going = static_cast<int>(
      std::set_difference(to_remove, to_remove + removing, placed, placed + placing, gone) - gone);
  for (int i = 0; i < going; ++i) {
    MessageBuf<2> remove(MSG_SPRITE_REMOVE, gone[i], id);
    Send(&remove);
  }
}

void CAnimationEngine::Advance() {
  // A step inside another walk over the list (a handler sending it) would
  // take instances out from under that walk.
  if (walking_ > 0) return;
  Walk walk(walking_);
  MessageBuf<0> tick(MSG_ANIM_TICK);
  Send(&tick);

  // Each pass walks the list reading the next instance before it handles
  // the current one. The first pass also meets what the handling of the
  // last instance starts, so every instance the second pass steps has run
  // its cues first: met by only the second, it would read its cue words as
  // sprites. Animations starting each other from their cues could keep the
  // first pass going: past a bound of starts in one step, the rest wait for
  // the next step, as does whatever the second pass starts.
  if (++step_serial_ == 0) ++step_serial_;
  const std::uint32_t step = step_serial_;
  starts_in_step_ = 0;
  pass_ = 1;
  for (auto it = instances_.begin(); it != instances_.end();) {
    auto next = std::next(it);
    const bool last = next == instances_.end();
    const std::uint64_t added = added_;  // only the step takes instances out, so new ones are at the end
    Instance& inst = **it;
    if (inst.held_back == step) {
      // started in this step past the bound
    } else if (!inst.Running()) {
      std::unique_ptr<Instance> gone = std::move(*it);
      instances_.erase(it);
      End(std::move(gone), true);
    } else if (inst.paused) {
      // stays as it is
    } else if (inst.frames_left == 1) {
      std::unique_ptr<Instance> ended = std::move(*it);
      instances_.erase(it);
      const auto id = static_cast<std::int32_t>(ended->id);
      const MsgWord nested = ended->start_value != 0 ? 1 : 0;
      End(std::move(ended), false);
      MessageBuf<2> msg(MSG_ANIM_ENDED, id, nested);
      Send(&msg);
    } else {
      RunCues(inst);
      if (inst.broken && inst.Running()) ScoreRanOut(inst);
    }
    if (last && added_ != added)
      next = std::prev(instances_.end(), static_cast<std::ptrdiff_t>(added_ - added));
    it = next;
  }

  pass_ = 2;
  for (auto it = instances_.begin(); it != instances_.end();) {
    auto next = std::next(it);
    Instance& inst = **it;
    if (inst.held_back == step) {
      // started in the second pass or past the bound
    } else if (!inst.Running()) {
      std::unique_ptr<Instance> gone = std::move(*it);
      instances_.erase(it);
      End(std::move(gone), true);
    } else if (!inst.paused && inst.frames_left > 1) {
      // An instance with one frame left has shown all of them; it ends at
      // the next step.
      --inst.frames_left;
      RunTracks(inst);
      if (inst.broken && inst.Running()) ScoreRanOut(inst);
    }
    it = next;
  }
  pass_ = 0;
}
