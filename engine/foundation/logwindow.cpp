/*
 * Keeps log lines in memory within a byte budget, and hands callers either the installed window or
 * this in-memory one.
 */
#include "engine/foundation/logwindow.h"

bool HeadlessLogWindow::create() {
  if (createFails_) return false;
  created_ = true;
  ++creations_;
  return true;
}

void HeadlessLogWindow::restore() {
  minimised_ = false;
  ++restores_;
}

std::string HeadlessLogWindow::entry(int index) {
  if (index < 0 || index >= count()) return "";
  return entries_[static_cast<std::size_t>(index)];
}

void HeadlessLogWindow::deleteEntry(int index) {
  if (index < 0 || index >= count()) return;
  entries_.erase(entries_.begin() + index);
}

std::size_t HeadlessLogWindow::used() const {
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.size() + 1;
  return n;
}

// A refused text leaves the list unchanged, so a caller can delete old entries and retry. With
// capacity 8, two 3-character lines fit at 4 each and a third is refused.
bool HeadlessLogWindow::add(std::string_view text) {
  if (used() + text.size() + 1 > capacity_) return false;
  entries_.emplace_back(text);
  return true;
}

void HeadlessLogWindow::clear() {
  entries_.clear();
  created_ = createFails_ = minimised_ = false;
  creations_ = restores_ = top_ = 0;
}

namespace {
LogWindow* g_window = nullptr;
}

HeadlessLogWindow& DefaultHeadlessLogWindow() {
  static HeadlessLogWindow w;
  return w;
}

LogWindow& CurrentLogWindow() { return g_window ? *g_window : DefaultHeadlessLogWindow(); }
// Only the pointer is kept, so the window must stay alive until another or null replaces it.
void SetLogWindow(LogWindow* window) { g_window = window; }
