// The display's region type: a set of screen pixels kept as a linked list of
// non-overlapping rectangles, in bands.
//
// After every operation but `append` the list is canonical: rectangles are
// grouped in bands (same top and bottom), bands are ordered by top and do not
// overlap vertically, rectangles of a band are ordered by left with at least
// one free pixel between them, and two bands that touch vertically never
// have the same column edges (they would have been merged into one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/display/geometry.h"

class RectList {
 public:
  struct Node {
    ShortRect rect;
    Node* next;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ShortRect;
    using difference_type = std::ptrdiff_t;
    using pointer = const ShortRect*;
    using reference = const ShortRect&;

    explicit Iterator(const Node* n = nullptr) : node_(n) {}
    const ShortRect& operator*() const { return node_->rect; }
    const ShortRect* operator->() const { return &node_->rect; }
    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      node_ = node_->next;
      return old;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const Node* node_;
  };

  RectList() = default;
  // Holds the rectangle when it is not empty.
  explicit RectList(const ShortRect& r);
  RectList(const RectList&) = delete;
  RectList& operator=(const RectList&) = delete;
  RectList(RectList&& other) noexcept { takeFrom(other); }
  RectList& operator=(RectList&& other) noexcept {
    takeFrom(other);
    return *this;
  }
  ~RectList();

  // Frees the nodes; the list is empty and usable.
  void clear();
  // Frees this list's nodes and takes over the other's; the other is left
  // empty. Taking from itself changes nothing.
  void takeFrom(RectList& other);

  // Appends without merging (the list is then not canonical).
  void append(const ShortRect& r);
  // Adds or removes the area of a rectangle; an empty one changes nothing.
  void add(const ShortRect& r);
  void subtract(const ShortRect& r);
  // Adds or subtracts each of the other list's rectangles in turn (the other
  // list may be this one).
  void addList(const RectList& other);
  void subtractList(const RectList& other);
  // Moves every rectangle by the point. Rectangles pushed past the int16
  // range are clamped to it and the list is made canonical again.
  void offset(Point p);

  // The smallest rectangle holding the parts of the listed rectangles that
  // lie inside `r`; empty when there are none or `r` is empty.
  ShortRect coveredBounds(const ShortRect& r) const;
  // 1 when some listed rectangle shares a pixel with `r`, else 0.
  int intersects(const ShortRect& r) const;

  std::int32_t count() const { return count_; }
  bool isEmpty() const { return head_ == nullptr; }
  Iterator begin() const { return Iterator(head_); }
  Iterator end() const { return Iterator(nullptr); }
  const Node* first() const { return head_; }

  // Whether the canonical form above holds (and count, tail and the band
  // index agree with the nodes); for checks and tests.
  bool isCanonical() const;

 private:
  static Node* newNode(const ShortRect& r, Node* next);
  // Inserts a node at `link` and answers the new node's own link.
  Node** insertAt(Node** link, const ShortRect& r);
  // Deletes the node `*link` points to.
  void removeAt(Node** link);
  void deleteInside(const ShortRect& r);
  // The fast paths of a list that is canonical: the work stays near the
  // rows a rectangle covers instead of going over the whole list.
  bool local() const;
  // The link to the first node reaching `row` or below; *bandBefore gets
  // the link to the band before it (null when none). Through the index when
  // it is up to date.
  Node** firstReaching(std::int32_t row, Node*** bandBefore);
  // deleteInside from `link` on, up to the rectangle's last row.
  void deleteInsideFrom(Node** link, const ShortRect& r);
  // coalesce from the band at `link` (with `prev` the band before it), up
  // to the first band starting below `lastRow`.
  void coalesceFrom(Node** prev, Node** link, std::int32_t lastRow);
  // The link after the last node of the band that starts at `*band`.
  static Node** bandEnd(Node** band);
  // Splits the band at `*band` so that its rows up to `lastRow` stay and the
  // rows below go to copies inserted right after it; answers the link to
  // the first copy.
  Node** splitBand(Node** band, std::int32_t lastRow);
  // Merges the columns left..right into the band at `*band`.
  void mergeColumns(Node** band, std::int32_t left, std::int32_t right);
  // Cuts the columns left..right out of the band at `*band`; answers the
  // link after what is left of the band.
  Node** cutColumns(Node** band, std::int32_t left, std::int32_t right);
  // Merges touching bands with equal edges and fixes the tail.
  void coalesce();

  // The band index of a canonical list: one entry per band, in list order,
  // with the link to the band's first node, so that the fast paths find the
  // band a row falls in by binary search instead of walking the nodes.
  struct Band {
    Node** link;
    std::int16_t top;
    std::int16_t bottom;
  };
  // Where a walk for the rows from `row` down may start: the first band
  // reaching it when the index is up to date, else the first node.
  Iterator from(std::int32_t row) const;
  // Before a change on the fast paths: the index is made when the list is
  // long enough to need one and dropped when it is not.
  void useIndex();
  // Rebuilds the whole index from the nodes.
  void reindex();
  // The first band whose bottom reaches `row`; the band count when none.
  std::size_t bandReaching(std::int32_t row) const;
  // The first band starting below `row`; the band count when none.
  std::size_t bandBelow(std::int32_t row) const;
  // The bands one add or subtract may change, found before it: from `first`
  // up to (not including) `keep`, whose first node `keepNode` it never
  // touches (null: the list's end).
  struct Span {
    std::size_t first;
    std::size_t keep;
    Node* keepNode;
  };
  Span spanFor(const ShortRect& r) const;
  // Renews the entries of a span after the change from the nodes.
  void reindexSpan(const Span& span);
  // What add and subtract share before and after their own band walk:
  // beginEdit deletes the nodes inside the rectangle and answers where the
  // walk starts (near the rectangle's rows on the fast paths, else at the
  // head); endEdit coalesces what the walk changed and renews the index.
  struct Edit {
    bool near;
    Node** before;  // the band before `start` (fast paths; null when none)
    Node** start;
    Span span;
  };
  Edit beginEdit(const ShortRect& r);
  void endEdit(const Edit& edit, const ShortRect& r);

  std::int32_t count_ = 0;
  bool appended_ = false;  // appended to while not empty: maybe not canonical
  bool indexed_ = true;    // bands_ describes the nodes
  Node* head_ = nullptr;
  Node** tail_ = &head_;
  std::vector<Band> bands_;
  std::vector<Band> fresh_;  // reindexSpan's renewed entries, kept for their room
};
