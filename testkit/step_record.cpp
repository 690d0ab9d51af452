// Linked into every test program whose cases also run a second time with the
// engine's pool collecting at every step. With KF_STEP_RECORD naming a file,
// each case that ends appends one line to it: "1 " or "0 ", then the case's
// name as CTest knows it. 1: the case took a collection step in this process
// or ran a child process (which may have taken steps of its own); 0: neither,
// so the switch could change nothing in it and its second run would only
// repeat the first. A process whose steps or children fall outside its
// cases notes each of its cases with 1 again at its end. The test run's
// listing reads the file (cmake/StepRecord.cmake).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/foundation/mempool.h"

namespace {

// What the children this process has waited for have used so far: any new
// child moves it (each one faults pages in, at the least).
std::uint64_t ChildrenUse() {
  rusage u{};
  if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0;
  return std::uint64_t(u.ru_minflt) + std::uint64_t(u.ru_majflt) + std::uint64_t(u.ru_utime.tv_usec) +
         std::uint64_t(u.ru_utime.tv_sec) * 1000000 + std::uint64_t(u.ru_stime.tv_usec) +
         std::uint64_t(u.ru_stime.tv_sec) * 1000000;
}

std::string StripDisabled(std::string s) {
  if (s.rfind("DISABLED_", 0) == 0) s.erase(0, 9);
  return s;
}

// The name GoogleTest's CTest listing gives a case: typed suites as
// "Suite.Name<Type>", value-parameterised cases with their value in place of
// their number ("Name/value").
std::string CTestName(const ::testing::TestInfo& info) {
  std::string suite = info.test_suite_name();
  std::string name = info.name();
  if (info.type_param()) {
    suite = StripDisabled(suite.substr(0, suite.find('/')));
    return suite + "." + StripDisabled(name) + "<" + info.type_param() + ">";
  }
  if (info.value_param()) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(0, slash + 1) + info.value_param();
  }
  return StripDisabled(suite) + "." + StripDisabled(name);
}

class StepRecorder : public ::testing::EmptyTestEventListener {
 public:
  explicit StepRecorder(const char* file) : file_(file) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    steps_ = MemPool::stepsTaken();
    children_ = ChildrenUse();
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::uint64_t steps = MemPool::stepsTaken() - steps_;
    const std::uint64_t children = ChildrenUse() - children_;
    stepsInCases_ += steps;
    childrenInCases_ += children;
    ended_.push_back(CTestName(info));
    Note(steps != 0 || children != 0, ended_.back());
  }

  // Steps or children outside every case (a static initialiser, a suite's
  // or the environment's set-up and tear-down) happen under the switch as
  // well: every case this process ran is then noted as taking them.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (MemPool::stepsTaken() == stepsInCases_ && ChildrenUse() == childrenInCases_) return;
    for (const std::string& name : ended_) Note(true, name);
  }

 private:
  void Note(bool used, const std::string& name) const {
    const std::string line = std::string(used ? "1 " : "0 ") + name + "\n";
    // one write of a short line to a file opened for appending: the lines
    // of cases running at once in other processes never mix
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ignored);
    const int fd = open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
    close(fd);
  }

  std::string file_;
  std::uint64_t steps_ = 0;
  std::uint64_t children_ = 0;
  std::uint64_t stepsInCases_ = 0;
  std::uint64_t childrenInCases_ = 0;
  std::vector<std::string> ended_;
};

[[maybe_unused]] const bool kInstalled = [] {
  const char* file = std::getenv("KF_STEP_RECORD");
  if (file && *file) ::testing::UnitTest::GetInstance()->listeners().Append(new StepRecorder(file));
  return true;
}();

}  // namespace
