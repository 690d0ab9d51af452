/*
 * Shows another space inside a rectangle of a 2D space. The rectangle is projected onto the
 * screen, a view is made from the monitor's viewpoint and that screen area, and the viewpoint's
 * space then adds its own frobs through a child cursor. The view being made passes from buildFrobs
 * to makeFrob in the pending fields, and the frob keeps it so that a hit test can switch to it.
 * Viewpoints given by scripts, or handed to them, are copied on the way.
 */
#include "engine/display/monitor.h"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "engine/display/frap.h"
#include "engine/display/geometry.h"
#include "engine/foundation/errors.h"
#include "engine/runtime/coordinates.h"
#include "engine/runtime/interp.h"
#include "engine/runtime/natives.h"
#include "engine/runtime/numbervalue.h"
#include "engine/runtime/startup.h"

namespace {

// The screen and clip rectangles count too, so a monitor that moves on the screen no longer
// matches its old view, even at the same size.
bool SameView(const MonitorView& a, const MonitorView& b) {
  const ViewPosition& p = a.viewpoint;
  const ViewPosition& q = b.viewpoint;
  return p.x == q.x && p.y == q.y && p.z == q.z && p.direction == q.direction && p.tilt == q.tilt &&
         a.plane == b.plane && a.screen == b.screen && a.clip == b.clip;
}

void SetViewpoint(RefObject* owner, std::int16_t, RefObject* value) {
  auto* monitor = dynamic_cast<Monitor*>(static_cast<Thing*>(owner));
  auto* v = dynamic_cast<ViewpointValue*>(static_cast<Thing*>(value));
  if (!v) {
    Thing::checkType(static_cast<Thing*>(value), Types_viewpoint());
    return;
  }
  // The monitor takes a copy of the assigned value, and setViewpoint marks it changed.
  if (monitor) monitor->setViewpoint(static_cast<ViewpointValue*>(v->copy()));
}

}  // namespace

// Within the rectangle the mouse is shifted by the monitor's offset, and the record points at this
// frob's plane and screen while the base test runs. A hit leaves them so for the caller, hence the
// frob must live as long as the record is used. A miss puts the old values back, so that testing
// can go on with another frob.
bool MonitorFrob::hitTest(HitRecord& record) {
  if (!screenRect.contains(record.pixel)) return false;
  const Point mouse = record.mouse;
  const Rect* plane = record.plane;
  const ShortRect* screen = record.screen;
  record.mouse = {Geometry_wrap32(std::int64_t{mouse.x} - offset.x),
                  Geometry_wrap32(std::int64_t{mouse.y} - offset.y)};
  record.plane = &view.plane;
  record.screen = &view.screen;
  if (Frob::hitTest(record)) return true;
  record.mouse = mouse;
  record.plane = plane;
  record.screen = screen;
  return false;
}

Monitor::Monitor(const XyRect& rect, ViewpointValue* viewpoint)
    : XyObject(Types_monitor(), rect), viewpoint_(viewpoint) {}

int Monitor::stateValueMode(int mode, std::int16_t nameId) {
  if (nameId != kOpaqueId) return XyObject::stateValueMode(mode, nameId);
  const bool before = opaque_;
  const int answer = StateValue_ApplyToFlag(mode, &opaque_);
  // The mode may leave the flag as it was; a redraw is asked for only when it really flipped.
  if (before != opaque_) markChanged();
  return answer;
}

Entry* Monitor::getMember(std::int16_t nameId, std::int16_t typeNumber) {
  if (nameId == kViewpointId) return getBuiltinProperty(nameId);
  return XyObject::getMember(nameId, typeNumber);
}

Entry* Monitor::getBuiltinProperty(std::int16_t nameId) {
  if (nameId != kViewpointId) return XyObject::getBuiltinProperty(nameId);
  // The property holds a copy, or null without a viewpoint; the monitor itself changes through an
  // assignment, which runs SetViewpoint.
  RefPtr<Thing> v(viewpoint_ ? viewpoint_->copy() : nullptr);
  return Values_FreshProperty(this, nameId, v.get(), &SetViewpoint);
}

DisplayObject* Monitor::clone() { return new Monitor(*this); }
Thing* Monitor::copy() { return clone(); }

void Monitor::buildFrobs(MonitorView& view, FrobCursor& cursor) {
  // behind the viewer
  if (view.viewpoint.y >= 0 || !viewpoint_) return;
  // 32-bit place arithmetic wraps as the fixed-point values always did
  const std::int32_t x = view.viewpoint.x;
  const std::int32_t z = view.viewpoint.z;
  // Moving the viewer by the offset puts the monitor's corner at (0, 0), so the two corners to
  // project are (0, 0) and the size. With rect x 500 and origin x 100, a viewer at 1000 moves to
  // 600. The view is the caller's, so x and z are restored at the end.
  const Point offset{Geometry_wrap32(std::int64_t{rect_.x} - origin_.x),
                     Geometry_wrap32(std::int64_t{rect_.y} - origin_.y)};
  view.viewpoint.x = Geometry_wrap32(std::int64_t{x} - offset.x);
  view.viewpoint.z = Geometry_wrap32(std::int64_t{z} - offset.y);
  Point lower;
  Point upper;
  const bool mapped =
      Paint_PlaneToScreen({0, 0}, view.viewpoint, view.screen, view.plane, &lower) &&
      Paint_PlaneToScreen({rect_.width, rect_.height}, view.viewpoint, view.screen, view.plane, &upper);
  // Projected points have 8 fraction bits: lower.x 2560 and upper.x 5120 give the edges 11 and 20.
  // Screen y runs downward, so the upper corner supplies the top edge.
  const ShortRect screen =
      ShortRect::fromEdges((lower.x >> 8) + 1, (upper.y >> 8) + 1, upper.x >> 8, lower.y >> 8);
  // a monitor of no width or height shows nothing
  if (mapped && !screen.isEmpty()) {
    MonitorView inner;
    inner.viewpoint = viewpoint_->viewpoint().position();
    inner.screen = screen;
    inner.clip = screen.intersected(view.clip);
    if (!inner.clip.isEmpty()) {
      const std::int64_t w = screen.width();
      const std::int64_t h = screen.height();
      // The longer side spans -0x10000 to 0x10000 and the shorter one its share, which keeps the
      // picture's proportions: 200 by 100 pixels give r = 100 * 65536 / 200 = 32768 for the
      // height.
      if (h < w) {
        const auto r = static_cast<std::int32_t>(h * 0x10000 / w);
        inner.plane = Rect{-0x10000, -r, 0x10000, r};
      } else {
        const auto r = static_cast<std::int32_t>(w * 0x10000 / h);
        inner.plane = Rect{-r, -0x10000, r, 0x10000};
      }
    }
    // makeFrob reads these three, so they must be set before updateFrob.
    pendingView_ = inner;
    pendingScreen_ = screen;
    pendingOffset_ = offset;
    if (updateFrob(view, cursor)) {
      ++nesting;
      // A monitor may show a space that holds monitors, even itself. At the limit the monitor
      // still has its frob, but its space is not entered, which ends the recursion.
      if (nesting < kNestingLimit) {
        if (auto* space = dynamic_cast<DisplayObject*>(viewpoint_->viewpoint().space.get())) {
          FrobCursor child = cursor.child();
          MonitorView shown = inner;
          space->buildFrobs(shown, child);
        }
      }
      --nesting;
    }
  }
  view.viewpoint.x = x;
  view.viewpoint.z = z;
}

Frob* Monitor::makeFrob(const MonitorView& view, Frob* reuse) {
  auto* old = dynamic_cast<MonitorFrob*>(reuse);
  MonitorFrob* f = old;
  // A frob is reused only while its view and size are the same; otherwise a new one takes its
  // place. The fields below are filled in either case, since the offset may differ though the view
  // does not.
  if (!old || !SameView(old->view, pendingView_) || old->screenRect.width() != pendingScreen_.width() ||
      old->screenRect.height() != pendingScreen_.height()) {
    f = new MonitorFrob(this);
  }
  f->view = pendingView_;
  f->offset = pendingOffset_;
  f->screenRect = pendingScreen_;
  f->bounds = pendingScreen_.intersected(view.clip);
  f->opaque = kShortRectEmpty;
  f->frap = opaque_ ? nullptr : static_cast<Frap*>(Frap_Screen());
  return f;
}

const TypeRecord* Types_monitor() { return EngineType<"Monitor">(); }

// ---- natives ----------------------------------------------------------------------

namespace {

std::uint8_t MonitorNew(ExecutionContext*) {
  auto* v = ValueStack_Operand<ViewpointValue>(2, Types_viewpoint());
  if (!v) return 0;
  auto* a = ValueStack_Operand<Coordinate2D>(1, Types_coordinate2D());
  if (!a) return 0;
  auto* b = ValueStack_Operand<Coordinate2D>(0, Types_coordinate2D());
  if (!b) return 0;
  // The two corners may come in any order; lo gets the smaller and hi the larger of each
  // coordinate.
  const Point lo{std::min(a->component(0), b->component(0)), std::min(a->component(1), b->component(1))};
  const Point hi{std::max(a->component(0), b->component(0)), std::max(a->component(1), b->component(1))};
  RefPtr<ViewpointValue> own(static_cast<ViewpointValue*>(v->copy()));
  // corners at the two ends of the coordinates are further apart than a
  // size holds: the size stops at the largest (the far corner then never
  // passes the given one)
  const auto span = [](std::int32_t from, std::int32_t to) {
    // The difference is taken in 64 bits: from -2000000000 to 2000000000 it is 4000000000, which
    // is held to 2147483647.
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{to} - from, INT32_MAX));
  };
  RefPtr<Thing> m(
      new Monitor(XyRect::fromCornerAndSize(lo, {span(lo.x, hi.x), span(lo.y, hi.y)}), own.get()));
  return ValueStack_Drop2AndReplaceTop(m.get());
}

}  // namespace

void Monitor_registerNatives() { Natives_add("monitorNew", &MonitorNew); }
