/*
 * Keeps a set of pixels as bands of disjoint rectangles in a singly linked list and edits the
 * bands in place. Adding and subtracting both run beginEdit, walk the bands that share rows with
 * the rectangle, splitting them and merging or cutting columns, and finish with endEdit, which
 * joins equal neighbours. Positions are passed as links, the address of the pointer leading to a
 * node; tail_ and the band index hold such links too, so they must follow each change of nodes.
 * While the order of bands can be relied on, the work stays near the rectangle's rows, and longer
 * lists find those by binary search.
 */
#include "engine/display/rectlist.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/mempool.h"
#include "engine/runtime/fastpaths.h"

// Nodes are plain pool blocks: the collector never frees or scans them, the
// list does.
RectList::Node* RectList::newNode(const ShortRect& r, Node* next) {
  auto* n = static_cast<Node*>(MemPool::allocTagged(sizeof(Node), MemPool::kUntagged, 0));
  n->rect = r;
  n->next = next;
  return n;
}

RectList::RectList(const ShortRect& r) {
  if (!r.isEmpty()) append(r);
}

RectList::~RectList() { clear(); }

void RectList::clear() {
  Node* n = head_;
  while (n) {
    Node* next = n->next;
    MemPool::free(n, sizeof(Node));
    n = next;
  }
  head_ = nullptr;
  tail_ = &head_;
  count_ = 0;
  appended_ = false;
  bands_.clear();
  // An empty index describes an empty list, so the flag can be set without a reindex.
  indexed_ = true;
}

void RectList::takeFrom(RectList& other) {
  if (&other == this) return;
  clear();
  if (other.head_) {
    head_ = other.head_;
    // The tail link of a list with nodes lies in its last node and moves with it. An empty list's
    // tail is its own head, which clear has already set here.
    tail_ = other.tail_;
    count_ = other.count_;
    appended_ = other.appended_;
    bands_.swap(other.bands_);
    indexed_ = other.indexed_;
    // the first band's link is the list's own head
    if (!bands_.empty()) bands_.front().link = &head_;
  }
  other.head_ = nullptr;
  other.tail_ = &other.head_;
  other.count_ = 0;
  other.appended_ = false;
  other.bands_.clear();
  other.indexed_ = true;
}

void RectList::append(const ShortRect& r) {
  Node* n = newNode(r, nullptr);
  appended_ = appended_ || head_ != nullptr;  // one rectangle alone is canonical
  *tail_ = n;
  tail_ = &n->next;
  ++count_;
  indexed_ = false;
}

// The fast paths rely on the order of the bands, so appending to a list that has nodes turns them
// off until the list is cleared or replaced.
bool RectList::local() const { return !appended_ && EngineFast_enabled(); }

void RectList::reindex() {
  bands_.clear();
  bands_.reserve(static_cast<std::size_t>(count_));  // one allocation: a band has a node at least
  for (Node** link = &head_; *link; link = bandEnd(link))
    bands_.push_back({link, (*link)->rect.top, (*link)->rect.bottom});
  indexed_ = true;
}

std::size_t RectList::bandReaching(std::int32_t row) const {
  // bands do not overlap: their bottoms grow with their tops
  const auto it =
      std::partition_point(bands_.begin(), bands_.end(), [row](const Band& b) { return b.bottom < row; });
  return static_cast<std::size_t>(it - bands_.begin());
}

// With bands at rows 0..9, 20..29 and 40..49, row 20 gives index 2: a band that starts on the row
// itself does not count as below it.
std::size_t RectList::bandBelow(std::int32_t row) const {
  const auto it =
      std::partition_point(bands_.begin(), bands_.end(), [row](const Band& b) { return b.top <= row; });
  return static_cast<std::size_t>(it - bands_.begin());
}

RectList::Span RectList::spanFor(const ShortRect& r) const {
  // An add or subtract changes the bands reaching the rectangle's rows,
  // splits off at most one band below them, and coalesces from the band
  // before the first up to the first band starting below them (which may
  // merge into the one above it). The band after that one keeps its nodes.
  const std::size_t reaching = bandReaching(r.top);
  const std::size_t below = bandBelow(r.bottom);
  Span span;
  // For bands at rows 0..9, 10..19, 20..29, 40..49 and 60..69 and a rectangle over rows 12..22,
  // reaching is 1 and below is 3. The span then runs from band 0 up to, not including, band 4, and
  // keepNode is the first node of 60..69.
  span.first = reaching > 0 ? reaching - 1 : 0;
  span.keep = std::min(below + 1, bands_.size());
  span.keepNode = span.keep < bands_.size() ? *bands_[span.keep].link : nullptr;
  return span;
}

void RectList::reindexSpan(const Span& span) {
  // The link of the span's first band lies in the band before it (or is the
  // head), which the change did not touch.
  Node** link = span.first < bands_.size() ? bands_[span.first].link : &head_;
  fresh_.clear();
  for (; *link && *link != span.keepNode; link = bandEnd(link))
    fresh_.push_back({link, (*link)->rect.top, (*link)->rect.bottom});
  const std::size_t n = fresh_.size();
  const std::size_t old = span.keep - span.first;
  const auto at = bands_.begin() + static_cast<std::ptrdiff_t>(span.first);
  // The span's slots are grown or shrunk before the copy, so the entries after it shift just once:
  // 4 old bands and 6 new ones move them by two.
  if (n > old)
    bands_.insert(at + static_cast<std::ptrdiff_t>(old), n - old, Band{nullptr, 0, 0});
  else if (n < old)
    bands_.erase(at + static_cast<std::ptrdiff_t>(n), at + static_cast<std::ptrdiff_t>(old));
  std::copy(fresh_.begin(), fresh_.end(), bands_.begin() + static_cast<std::ptrdiff_t>(span.first));
  // the kept band's first node now follows the last renewed band
  if (span.keepNode) bands_[span.first + n].link = link;
}

void RectList::useIndex() {
  // a short list is walked faster than its index is kept
  constexpr std::int32_t kIndexFrom = 16;
  // Only the flag is dropped. The entries in bands_ go stale and are not searched until reindex
  // rebuilds them.
  if (count_ < kIndexFrom)
    indexed_ = false;
  else if (!indexed_)
    reindex();
}

RectList::Node** RectList::firstReaching(std::int32_t row, Node*** bandBefore) {
  if (indexed_) {
    const std::size_t i = bandReaching(row);
    *bandBefore = i > 0 ? bands_[i - 1].link : nullptr;
    // When no band reaches the row, the answer is the tail link, where a new last band belongs.
    return i < bands_.size() ? bands_[i].link : tail_;
  }
  Node** link = &head_;
  Node** band = nullptr;
  while (*link && (*link)->rect.bottom < row) {
    // Moves on only at a node with a new top, so that it ends as the link to the first node of the
    // last band skipped, which is what coalesceFrom compares from.
    if (!band || (*link)->rect.top != (*band)->rect.top) band = link;
    link = &(*link)->next;
  }
  *bandBefore = band;
  return link;
}

RectList::Node** RectList::insertAt(Node** link, const ShortRect& r) {
  Node* n = newNode(r, *link);
  *link = n;
  ++count_;
  // Inserting at the old tail makes the new node the last one, so the tail moves into it.
  if (tail_ == link) tail_ = &n->next;
  return &n->next;
}

// The link stays usable and now leads to the following node, so callers must not advance after a
// removal. A link held into the removed node itself is dead, which is why the tail is moved back
// when it was there.
void RectList::removeAt(Node** link) {
  Node* n = *link;
  *link = n->next;
  if (tail_ == &n->next) tail_ = link;
  MemPool::free(n, sizeof(Node));
  --count_;
}

// Goes over the whole list, since after an append the order by top cannot be used to stop early.
void RectList::deleteInside(const ShortRect& r) {
  Node** link = &head_;
  while (*link) {
    if (r.encloses((*link)->rect))
      removeAt(link);
    else
      link = &(*link)->next;
  }
}

void RectList::deleteInsideFrom(Node** link, const ShortRect& r) {
  // bands are ordered by top: none after the rectangle's bottom row lies inside
  while (*link && (*link)->rect.top <= r.bottom) {
    if (r.encloses((*link)->rect))
      removeAt(link);
    else
      link = &(*link)->next;
  }
}

RectList::Node** RectList::bandEnd(Node** band) {
  const std::int16_t top = (*band)->rect.top;
  Node** link = band;
  while (*link && (*link)->rect.top == top) link = &(*link)->next;
  return link;
}

// lastRow must lie between the band's top and the row above its bottom, or one half would have no
// rows. Rows 0..9 split at 4 become 0..4 and 5..9.
RectList::Node** RectList::splitBand(Node** band, std::int32_t lastRow) {
  Node** end = bandEnd(band);
  std::int32_t k = 0;
  // The count covers the original nodes only, so the copies linked in behind them are not split
  // again.
  for (Node* n = *band; n != *end; n = n->next) ++k;
  Node** at = end;
  Node* n = *band;
  for (std::int32_t i = 0; i < k; ++i, n = n->next) {
    ShortRect lower = n->rect;
    lower.top = static_cast<std::int16_t>(lastRow + 1);
    n->rect.bottom = static_cast<std::int16_t>(lastRow);
    at = insertAt(at, lower);
  }
  return end;  // now the link to the first copy
}

void RectList::mergeColumns(Node** band, std::int32_t left, std::int32_t right) {
  // The rows are copied first because the nodes holding them may all be absorbed below. The saved
  // top also stops both loops at the next band.
  const std::int16_t top = (*band)->rect.top;
  const std::int16_t bottom = (*band)->rect.bottom;
  Node** link = band;
  while (*link && (*link)->rect.top == top && (*link)->rect.right < left - 1) link = &(*link)->next;
  // Takes in rectangles that overlap or directly adjoin the columns, widening the range as it
  // goes. Merging 10..18 into a band with 0..9 and 20..29 absorbs 0..9 and leaves 0..18 and
  // 20..29, because pixel 19 is still free.
  while (*link && (*link)->rect.top == top && (*link)->rect.left <= right + 1) {
    left = std::min<std::int32_t>(left, (*link)->rect.left);
    right = std::max<std::int32_t>(right, (*link)->rect.right);
    removeAt(link);
  }
  insertAt(link, ShortRect{static_cast<std::int16_t>(left), top, static_cast<std::int16_t>(right), bottom});
}

// Cutting columns 10..19 out of 0..29 leaves 0..9 and 20..29. If nothing of the band remains, the
// answer is the link passed in, which then leads to the next band.
RectList::Node** RectList::cutColumns(Node** band, std::int32_t left, std::int32_t right) {
  const std::int16_t top = (*band)->rect.top;
  Node** link = band;
  while (*link && (*link)->rect.top == top) {
    ShortRect& r = (*link)->rect;
    if (r.right < left || r.left > right) {
      link = &(*link)->next;  // wholly beside the cut
    } else if (r.left >= left) {
      // starts inside the cut
      if (r.right <= right) {
        removeAt(link);
      } else {
        r.left = static_cast<std::int16_t>(right + 1);
        link = &(*link)->next;
      }
    } else if (r.right > right) {
      // encloses the cut on both sides: two pieces
      ShortRect piece = r;
      piece.left = static_cast<std::int16_t>(right + 1);
      r.right = static_cast<std::int16_t>(left - 1);
      // Continues after the new right piece, which lies wholly beside the cut.
      link = insertAt(&(*link)->next, piece);
    } else {
      r.right = static_cast<std::int16_t>(left - 1);  // reaches in from the left
      link = &(*link)->next;
    }
  }
  return link;
}

void RectList::coalesce() {
  Node** prev = nullptr;
  Node** link = &head_;
  while (*link) {
    Node** end = bandEnd(link);
    bool merged = false;
    if (prev && (*link)->rect.top == std::int32_t{(*prev)->rect.bottom} + 1) {
      // same column edges?
      const Node* a = *prev;
      const Node* b = *link;
      // Taken by value, because `end` points into the band's last node, which the removal below
      // frees.
      const Node* stop = *end;
      while (a != *link && b != stop && a->rect.left == b->rect.left && a->rect.right == b->rect.right) {
        a = a->next;
        b = b->next;
      }
      if (a == *link && b == stop) {
        const std::int16_t bottom = (*link)->rect.bottom;
        for (Node* n = *prev; n != *link; n = n->next) n->rect.bottom = bottom;
        while (*link != stop) removeAt(link);
        merged = true;
      }
    }
    // After a merge neither link moves: the next band has come up to `link` and is compared with
    // the taller band, so a run of equal bands folds into one.
    if (!merged) {
      prev = link;
      link = end;
    }
  }
  tail_ = link;
}

void RectList::coalesceFrom(Node** prev, Node** link, std::int32_t lastRow) {
  while (*link) {
    Node** end = bandEnd(link);
    // Read before a merge can free the node. The first band past the changed rows is still
    // compared with the one above, since it may be the lower half of a split or now have the same
    // edges as its changed neighbour.
    const bool past = (*link)->rect.top > lastRow;
    bool merged = false;
    if (prev && (*link)->rect.top == std::int32_t{(*prev)->rect.bottom} + 1) {
      const Node* a = *prev;
      const Node* b = *link;
      const Node* stop = *end;
      while (a != *link && b != stop && a->rect.left == b->rect.left && a->rect.right == b->rect.right) {
        a = a->next;
        b = b->next;
      }
      if (a == *link && b == stop) {
        const std::int16_t bottom = (*link)->rect.bottom;
        for (Node* n = *prev; n != *link; n = n->next) n->rect.bottom = bottom;
        while (*link != stop) removeAt(link);
        merged = true;
      }
    }
    // the bands below the first one past the changed rows were coalesced
    // with each other before and still are
    if (past) return;
    if (!merged) {
      prev = link;
      link = end;
    }
  }
}

RectList::Edit RectList::beginEdit(const ShortRect& rect) {
  Edit edit{local(), nullptr, &head_, Span{}};
  if (edit.near) {
    useIndex();
    // The span has to be found before anything is deleted, while the index still matches the
    // nodes; afterwards its links may point into freed ones.
    if (indexed_) edit.span = spanFor(rect);
    edit.start = firstReaching(rect.top, &edit.before);
    deleteInsideFrom(edit.start, rect);
  } else {
    // The walk over the whole list does not keep the index up to date, so it is given up here.
    indexed_ = false;
    deleteInside(rect);
  }
  return edit;
}

void RectList::endEdit(const Edit& edit, const ShortRect& rect) {
  if (edit.near) {
    coalesceFrom(edit.before, edit.start, rect.bottom);
    // Must follow the coalescing, which still removes nodes that the renewed entries would
    // otherwise link to.
    if (indexed_) reindexSpan(edit.span);
  } else {
    coalesce();
  }
}

// Works down the rectangle's rows, with `top` as the first row not yet placed. Adding rows 5..14,
// columns 20..29 to a single rectangle of rows 0..9, columns 0..9 splits that band at row 4,
// merges the columns into 5..9 and inserts 10..14 as a band of its own. The result is three bands,
// none of which can be joined.
void RectList::add(const ShortRect& rect) {
  if (rect.isEmpty()) return;
  const Edit edit = beginEdit(rect);
  std::int32_t top = rect.top;
  const std::int32_t bottom = rect.bottom;
  Node** link = edit.start;
  while (*link && (*link)->rect.bottom < top) link = &(*link)->next;
  // Set when the rectangle's last row has been placed inside an existing band, so that no
  // remainder is inserted after the loop.
  bool usedUp = false;
  while (*link) {
    const std::int32_t a = (*link)->rect.top;
    if (bottom < a) break;
    if (top < a) {
      // The rows in the gap above this band become a band with the rectangle's columns only; the
      // band itself is handled next.
      link = insertAt(link, ShortRect{rect.left, static_cast<std::int16_t>(top), rect.right,
                                      static_cast<std::int16_t>(a - 1)});
      top = a;
    } else if (a < top) {
      link = splitBand(link, top - 1);
    }
    const std::int32_t c = (*link)->rect.bottom;
    if (c > bottom) {
      // The rows below the rectangle are split off before the merge, so that they keep their old
      // columns.
      splitBand(link, bottom);
      mergeColumns(link, rect.left, rect.right);
      usedUp = true;
      break;
    }
    mergeColumns(link, rect.left, rect.right);
    if (c == bottom) {
      usedUp = true;
      break;
    }
    top = c + 1;
    link = bandEnd(link);
  }
  // What remains lies below the last band touched and above the one at `link`, or at the end of
  // the list.
  if (!usedUp) insertAt(link, ShortRect{rect.left, static_cast<std::int16_t>(top), rect.right, rect.bottom});
  endEdit(edit, rect);
}

void RectList::subtract(const ShortRect& rect) {
  if (rect.isEmpty()) return;
  const Edit edit = beginEdit(rect);
  std::int32_t top = rect.top;
  const std::int32_t bottom = rect.bottom;
  Node** link = edit.start;
  while (*link && (*link)->rect.bottom < top) link = &(*link)->next;
  while (*link) {
    const std::int32_t a = (*link)->rect.top;
    if (bottom < a) break;
    if (top < a) {
      top = a;
    } else if (a < top) {
      link = splitBand(link, top - 1);
    }
    const std::int32_t c = (*link)->rect.bottom;
    if (c > bottom) {
      splitBand(link, bottom);
      cutColumns(link, rect.left, rect.right);
      break;
    }
    // No bandEnd is needed here, since cutColumns already answers the link to the next band.
    link = cutColumns(link, rect.left, rect.right);
    if (c == bottom) break;
    top = c + 1;
  }
  endEdit(edit, rect);
}

void RectList::addList(const RectList& other) {
  // A set joined with itself stays the same, and going on would edit the nodes being walked.
  if (&other == this) return;
  for (const ShortRect& r : other) add(r);
}

void RectList::subtractList(const RectList& other) {
  // Handled apart because subtracting would free the nodes the loop is reading.
  if (&other == this) {
    clear();
    return;
  }
  for (const ShortRect& r : other) subtract(r);
}

void RectList::offset(Point p) {
  bool clamped = false;
  for (Node* n = head_; n; n = n->next) {
    const ShortRect before = n->rect;
    n->rect.offset(p);
    clamped = clamped || n->rect.width() != before.width() || n->rect.height() != before.height();
  }
  if (!clamped) {
    // nothing was clamped: every edge moved by the same rows
    for (Band& b : bands_) {
      // The nodes stay where they are, so the links in the index still hold and only its rows
      // move.
      b.top = static_cast<std::int16_t>(b.top + p.y);
      b.bottom = static_cast<std::int16_t>(b.bottom + p.y);
    }
    return;
  }
  // squeezed against the edge of the range: rectangles may now overlap
  std::vector<ShortRect> rects(begin(), end());
  // The rectangles were copied out first because this frees the nodes that hold them.
  clear();
  for (const ShortRect& r : rects) add(r);
}

ShortRect RectList::coveredBounds(const ShortRect& r) const {
  ShortRect bounds = kShortRectEmpty;
  if (r.isEmpty()) return bounds;
  const bool near = local();
  for (Iterator it = near ? from(r.top) : begin(); it != end(); ++it) {
    const ShortRect& listed = *it;
    // Without an index the walk starts at the head, so the bands above `r` are passed over here.
    if (near && listed.bottom < r.top) continue;
    if (near && listed.top > r.bottom) break;  // ordered by top: none further down reaches it
    bounds.unite(listed.intersected(r));
  }
  return bounds;
}

RectList::Iterator RectList::from(std::int32_t row) const {
  if (!indexed_) return begin();
  const std::size_t i = bandReaching(row);
  return Iterator(i < bands_.size() ? *bands_[i].link : nullptr);
}

int RectList::intersects(const ShortRect& r) const {
  if (r.isEmpty()) return 0;
  const bool near = local();
  for (Iterator it = near ? from(r.top) : begin(); it != end(); ++it) {
    const ShortRect& listed = *it;
    if (near && listed.top > r.bottom) break;
    // Bands above `r` need no skip of their own, as they fail this test; the first hit settles the
    // answer.
    if (listed.fits(r)) return 1;
  }
  return 0;
}

bool RectList::isCanonical() const {
  std::int32_t n = 0;
  const Node* bandStart = nullptr;
  const Node* before = nullptr;
  // Follows the pointer that leads to each node, so that after the last one it must equal tail_.
  const Node* const* link = &head_;
  for (const Node* node = head_; node; link = &node->next, before = node, node = node->next) {
    ++n;
    const ShortRect& r = node->rect;
    if (r.isEmpty()) return false;
    if (bandStart && r.top == bandStart->rect.top) {
      // same band: same bottom, ordered, a gap of one pixel at least
      if (r.bottom != bandStart->rect.bottom || r.left <= std::int32_t{before->rect.right} + 1) return false;
      continue;
    }
    // a new band: wholly below the previous one
    if (bandStart && r.top <= bandStart->rect.bottom) return false;
    bandStart = node;
  }
  if (n != count_ || tail_ != link) return false;
  if (indexed_) {
    // The index must have exactly one entry for each band, in list order, holding the very link
    // that leads to the band's first node.
    std::size_t i = 0;
    for (Node* const* band = &head_; *band; ++i) {
      if (i >= bands_.size() || bands_[i].link != band || bands_[i].top != (*band)->rect.top ||
          bands_[i].bottom != (*band)->rect.bottom)
        return false;
      const std::int16_t top = (*band)->rect.top;
      while (*band && (*band)->rect.top == top) band = &(*band)->next;
    }
    if (i != bands_.size()) return false;
  }
  // touching bands never have equal column edges
  const Node* prev = nullptr;
  // Compares neighbouring bands in the way coalesce does: a pair it would still join means the
  // list is not canonical. Grouping by top alone is enough because the first pass has already
  // checked the order.
  for (const Node* band = head_; band;) {
    const Node* end = band;
    while (end && end->rect.top == band->rect.top) end = end->next;
    if (prev && band->rect.top == std::int32_t{prev->rect.bottom} + 1) {
      const Node* a = prev;
      const Node* b = band;
      while (a != band && b != end && a->rect.left == b->rect.left && a->rect.right == b->rect.right) {
        a = a->next;
        b = b->next;
      }
      if (a == band && b == end) return false;
    }
    prev = band;
    band = end;
  }
  return true;
}
