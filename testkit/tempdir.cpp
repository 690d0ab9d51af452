/*
 * Gives tests a directory and environment settings that last as long as an object does.
 * Constructors make the change and destructors undo it, so overlapping settings of one variable
 * must end in reverse order.
 */
#include "testkit/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace testkit {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kf-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::TempDir(InMemory) {
  std::string tmpl = "/dev/shm/kf-test-XXXXXX";
  if (mkdtemp(tmpl.data())) {
    path_ = tmpl;
    return;
  }
  tmpl = (std::filesystem::temp_directory_path() / "kf-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error code, a failed removal is ignored instead of throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  // Tells an unset variable from one set to an empty string.
  had_ = old != nullptr;
  if (old) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace testkit
