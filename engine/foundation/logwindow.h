// The log window: a list of lines titled "Zul Messages" that shows what the
// main log gained, owned by the engine's main window and never closed by the
// user. The display layer installs a window-system backend; without one the
// headless backend keeps the lines so that they can be looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LogWindow {
 public:
  virtual ~LogWindow() = default;
  // Makes the window ("Zul Messages" at (0, 0), 80 characters by 12 lines,
  // a list box that fills it). False when it cannot be made.
  virtual bool create() = 0;
  virtual bool isMinimised() = 0;
  virtual void restore() = 0;
  virtual int count() = 0;
  virtual std::string entry(int index) = 0;
  virtual void deleteEntry(int index) = 0;
  // Adds a line at the end; false when the list is out of space.
  virtual bool add(std::string_view text) = 0;
  // Scrolls so that the entry is at the top.
  virtual void scrollTo(int index) = 0;
};

class HeadlessLogWindow final : public LogWindow {
 public:
  // The list holds at most `capacityBytes` characters (one more per entry).
  explicit HeadlessLogWindow(std::size_t capacityBytes = 32768) : capacity_(capacityBytes) {}
  bool create() override;
  bool isMinimised() override { return minimised_; }
  void restore() override;
  int count() override { return static_cast<int>(entries_.size()); }
  std::string entry(int index) override;
  void deleteEntry(int index) override;
  bool add(std::string_view text) override;
  void scrollTo(int index) override { top_ = index; }

  bool created() const { return created_; }
  int creations() const { return creations_; }
  int restores() const { return restores_; }
  int top() const { return top_; }
  void setMinimised(bool m) { minimised_ = m; }
  void setCreateFails(bool f) { createFails_ = f; }
  const std::vector<std::string>& entries() const { return entries_; }
  void clear();

 private:
  std::size_t used() const;
  std::size_t capacity_;
  std::vector<std::string> entries_;
  bool created_ = false;
  bool createFails_ = false;
  bool minimised_ = false;
  int creations_ = 0;
  int restores_ = 0;
  int top_ = 0;
};

// The window the main log echoes to; the headless one until a program sets
// its own (null puts it back).
LogWindow& CurrentLogWindow();
void SetLogWindow(LogWindow* window);
HeadlessLogWindow& DefaultHeadlessLogWindow();
