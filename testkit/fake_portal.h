// A private session bus and a fake desktop portal on it, for tests of the
// file chooser; and fake chooser programs (zenity, kdialog) for a PATH of
// their own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "testkit/tempdir.h"

namespace testkit {

// A dbus-daemon of our own, listening in a scratch folder, with
// DBUS_SESSION_BUS_ADDRESS pointing at it while the object lives. The
// daemon is stopped (and waited for) by the destructor.
class PrivateSessionBus {
 public:
  // Whether dbus-daemon is installed (tests skip without it).
  static bool Available();
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  bool Running() const { return pid_ > 0; }
  const std::string& Address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::unique_ptr<ScopedEnv> env_;
};

// Owns org.freedesktop.portal.Desktop on the session bus and answers the
// FileChooser's OpenFile and SaveFile the way it is told, on a thread of
// its own.
class FakePortal {
 public:
  enum class Answer {
    kChoose,             // response 0 with the set URI
    kCancel,             // response 1
    kEnd,                // response 2 (ended some other way)
    kNoFile,             // response 0 without "uris"
    kMalformedResponse,  // a Response signal of the wrong type
    kMalformedReply,     // the call answered with a string, not a request
    kError,              // the call answered with a D-Bus error
    kSilent,             // takes the request on and never answers
  };
  struct Call {
    std::string method;  // "OpenFile" or "SaveFile"
    std::string parent;
    std::string title;
    std::string options;  // the options dictionary, printed by GVariant
  };

  explicit FakePortal(const std::string& address);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  bool Ready() const { return ready_; }

  void SetAnswer(Answer answer, const std::string& uri = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
    uri_ = uri;
  }
  // Before the portal's own answer, another connection sends a Response
  // choosing `uri` on the same request object.
  void SetImposter(const std::string& uri) {
    std::lock_guard<std::mutex> lock(mutex_);
    imposter_uri_ = uri;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // How many requests were closed by their caller.
  int Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

  struct Impl;

 private:
  std::string address_;
  bool ready_ = false;
  mutable std::mutex mutex_;
  Answer answer_ = Answer::kCancel;
  std::string uri_;
  std::string imposter_uri_;
  std::vector<Call> calls_;
  int closed_ = 0;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  friend struct Impl;
};

// Writes an executable shell script `name` into `dir` that saves its
// arguments, one a line, into "<name>.args" beside it, prints `output` and
// ends with `exit_code`. It uses only the shell's own commands, so it runs
// with any PATH; `first` is a line of shell run before it answers (e.g.
// "exec /bin/sleep 30" for one that never does).
std::filesystem::path WriteFakeChooser(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& output, int exit_code,
                                       const std::string& first = "");
// The arguments a fake chooser saved (empty when it never ran).
std::vector<std::string> FakeChooserArgs(const std::filesystem::path& dir, const std::string& name);

}  // namespace testkit
