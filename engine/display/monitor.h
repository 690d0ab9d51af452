// Monitors: 2D objects that show another space through a viewpoint.
// (Cameras are actors: the world layer makes them.)
#pragma once

#include <cstdint>

#include "engine/display/viewpoint.h"
#include "engine/display/xyobject.h"

// What a monitor's frob keeps: the view it shows, the monitor's offset and
// its screen rectangle.
class MonitorFrob : public Frob {
 public:
  explicit MonitorFrob(DisplayObject* target) : Frob(target) {}
  bool hitTest(HitRecord& record) override;

  MonitorView view;
  Point offset;
  ShortRect screenRect = kShortRectEmpty;
};

class Monitor : public XyObject {
 public:
  static constexpr std::int16_t kViewpointId = -25;
  static constexpr std::int16_t kOpaqueId = -204;
  // Monitors inside monitors stop at this depth.
  static constexpr int kNestingLimit = 8;

  Monitor(const XyRect& rect, ViewpointValue* viewpoint);
  Monitor(const Monitor& other) = default;

  int stateValueMode(int mode, std::int16_t nameId) override;
  Entry* getMember(std::int16_t nameId, std::int16_t typeNumber) override;
  Entry* getBuiltinProperty(std::int16_t nameId) override;
  DisplayObject* clone() override;
  Thing* copy() override;
  void buildFrobs(MonitorView& view, FrobCursor& cursor) override;
  Frob* makeFrob(const MonitorView& view, Frob* reuse) override;

  ViewpointValue* viewpoint() const { return viewpoint_.get(); }
  void setViewpoint(ViewpointValue* v) {
    viewpoint_ = v;
    markChanged();
  }
  bool opaque() const { return opaque_; }

 private:
  RefPtr<ViewpointValue> viewpoint_;
  bool opaque_ = false;
  // The view being built (valid during buildFrobs only).
  MonitorView pendingView_;
  ShortRect pendingScreen_ = kShortRectEmpty;
  Point pendingOffset_;
};

const TypeRecord* Types_monitor();

void Monitor_registerNatives();
