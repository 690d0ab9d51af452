#include "testkit/fake_image_owner.h"

#include <algorithm>
#include <cstring>

#include "common/msgids.h"
#include "platform/lowmem.h"

namespace testkit {

namespace {
constexpr std::int32_t kIds[] = {MSG_LOCK_IMAGE,    MSG_UNLOCK_IMAGE,  MSG_FREE_PIXELS,    MSG_INVALIDATE_RECT,
                                 MSG_CREATE_IMAGE,  MSG_GET_DRAW_MODE, MSG_SET_DRAW_MODE};
}

FakeImageOwner::FakeImageOwner(FakeBus& bus) : bus_(bus) {
  for (std::int32_t id : kIds) bus_.Subscribe(this, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id));
}

FakeImageOwner::~FakeImageOwner() {
  bus_.UnsubscribeAll(this);
  for (auto& [id, img] : images_) plat::LowFree(img.pixels);
  for (void* p : copies_) plat::LowFree(p);
}

FakeImageOwner::Image& FakeImageOwner::AddImage(std::int32_t id, std::int32_t width, std::int32_t height,
                                                std::uint32_t fill, std::int32_t extra_pitch) {
  Image& img = images_[id];
  plat::LowFree(img.pixels);
  img = Image();
  img.width = width;
  img.height = height;
  img.pitch = width * 4 + extra_pitch;
  img.pixels = static_cast<std::uint32_t*>(plat::LowAlloc(static_cast<std::size_t>(img.pitch) * height + 4));
  for (std::int32_t y = 0; y < height; ++y)
    std::fill_n(reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(img.pixels) + y * img.pitch), width, fill);
  return img;
}

void FakeImageOwner::AddResourcePicture(std::int32_t id, std::int32_t width, std::int32_t height,
                                        std::vector<std::uint32_t> pixels) {
  resources_[id] = Resource{width, height, std::move(pixels)};
}

FakeImageOwner::Image* FakeImageOwner::Find(std::int32_t id) {
  auto it = images_.find(id);
  return it == images_.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> FakeImageOwner::PixelsOf(std::int32_t id) {
  std::vector<std::uint32_t> out;
  if (Image* img = Find(id)) {
    for (std::int32_t y = 0; y < img->height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(img->pixels) + y * img->pitch);
      out.insert(out.end(), row, row + img->width);
    }
  }
  return out;
}

int FakeImageOwner::OutstandingLocks() const {
  int n = static_cast<int>(copies_.size());
  for (const auto& [id, img] : images_) n += img.locks;
  return n;
}

void FakeImageOwner::Reshape(Image& img, std::int32_t width, std::int32_t height) {
  if (img.width == width && img.height == height) return;
  Image old = img;
  img.width = width;
  img.height = height;
  img.pitch = width * 4;
  img.pixels = static_cast<std::uint32_t*>(plat::LowAlloc(static_cast<std::size_t>(img.pitch) * height + 4));
  for (std::int32_t y = 0; y < std::min(height, old.height); ++y)
    std::memcpy(reinterpret_cast<char*>(img.pixels) + y * img.pitch,
                reinterpret_cast<const char*>(old.pixels) + y * old.pitch,
                static_cast<std::size_t>(std::min(width, old.width)) * 4);
  plat::LowFree(old.pixels);
}

MsgWord FakeImageOwner::Lock(const MessageRecord* msg) {
  const std::int32_t id = msg->IntArg(0);
  const std::int32_t flags = msg->IntArg(2);
  auto* info = msg->PtrArg<std::int32_t>(3);
  if (!info) return 0;
  if (Image* img = Find(id)) {
    if (!(flags & 1)) return 0;
    ++img->locks;
    std::int32_t cell = 0;
    if (!plat::PtrToCell(img->pixels, &cell)) return 0;
    const std::int32_t block[6] = {1, cell, img->width, img->height, img->pitch, img->draw_mode << 20 | 1};
    std::memcpy(info, block, sizeof block);
    return 1;
  }
  auto r = resources_.find(id);
  if (r == resources_.end() || (flags & 0x10000) || !(flags & 1)) return 0;
  const std::size_t bytes = r->second.pixels.size() * 4;
  void* copy = plat::LowAlloc(bytes + 4);
  if (!copy) return 0;
  if (bytes) std::memcpy(copy, r->second.pixels.data(), bytes);
  copies_.insert(copy);
  std::int32_t cell = 0;
  plat::PtrToCell(copy, &cell);
  const std::int32_t block[6] = {1, cell, r->second.width, r->second.height, r->second.width * 4, 2 << 20 | 0x20001};
  std::memcpy(info, block, sizeof block);
  return 1;
}

int FakeImageOwner::HandleMessage(MessageRecord* msg, MsgWord* result) {
  switch (msg->id) {
    case MSG_LOCK_IMAGE:
      *result = Lock(msg);
      return 1;
    case MSG_UNLOCK_IMAGE: {
      Image* img = Find(msg->IntArg(0));
      if (!img) {
        *result = 0;
        return 1;
      }
      if (img->locks > 0) --img->locks;
      *result = 1;
      return 1;
    }
    case MSG_FREE_PIXELS: {
      void* p = msg->PtrArg<void>(0);
      if (copies_.erase(p)) plat::LowFree(p);
      return 1;
    }
    case MSG_INVALIDATE_RECT: {
      std::vector<std::int32_t> r;
      for (int i = 0; i < 6; ++i) r.push_back(msg->IntArg(i));
      invalidated_.push_back(std::move(r));
      return 1;
    }
    case MSG_CREATE_IMAGE: {
      const std::int32_t id = msg->IntArg(0);
      std::int32_t width = msg->IntArg(1), height = msg->IntArg(2);
      if (id == 0 || fail_create_ || width <= 0 || height <= 0) {
        *result = 0;
        return 1;
      }
      if (forced_w_ > 0) {
        width = forced_w_;
        height = forced_h_;
      }
      std::uint32_t color = 0, mask = 0;
      const int shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha
      for (int c = 0; c < 4; ++c) {
        const std::int32_t v = msg->IntArg(3 + c);
        if (v >= 0) {
          color |= static_cast<std::uint32_t>(v & 0xFF) << shifts[c];
          mask |= 0xFFu << shifts[c];
        }
      }
      Image* img = Find(id);
      if (!img) img = &AddImage(id, width, height, 0);
      Reshape(*img, width, height);
      for (std::int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(img->pixels) + y * img->pitch);
        for (std::int32_t x = 0; x < width; ++x) row[x] = (row[x] & ~mask) | (color & mask);
      }
      *result = 0x1000 + id;
      return 1;
    }
    case MSG_GET_DRAW_MODE: {
      Image* img = Find(msg->IntArg(0));
      *result = img ? img->draw_mode : 0;
      return 1;
    }
    case MSG_SET_DRAW_MODE: {
      Image* img = Find(msg->IntArg(0));
      const std::int32_t mode = msg->IntArg(2);
      if (img && mode >= 0 && mode <= 2) img->draw_mode = mode;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace testkit
