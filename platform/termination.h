// Requests from outside to end the program: SIGTERM (the session ends, a
// service manager or `kill` stops it), SIGINT (Ctrl+C in its terminal) and
// SIGHUP (its terminal went away). They are the system's word, not the
// user's close button: the program ends through its own quit path, without
// asking the player whether it may, so no question can keep it waiting.
//
// The handler only notes the request; the program's loop looks at it
// between passes (TerminationRequested). Work is never cut off in the
// middle of a pass, so what a pass saves is committed as usual.
//
// A modal box shown in a child process of the program (SDL's message box
// forks one) would keep the program's one thread waiting past the request:
// while a ChildrenEndOnTermination lives, a request also ends the child
// processes started since it was made, so that the wait returns and the
// box answers as if closed.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/types.h>

namespace plat {

// Installs the handler (again: harmless). Call it before SDL starts: SDL
// installs its own only where none is set, and turns the signals into a
// close the user could refuse.
void InstallTerminationHandler();

// The signal that asked the program to end; 0 when none did.
int TerminationRequested();
// Test side: forget the request.
void ClearTerminationRequest();

class ChildrenEndOnTermination {
 public:
  ChildrenEndOnTermination();
  ~ChildrenEndOnTermination();
  ChildrenEndOnTermination(const ChildrenEndOnTermination&) = delete;
  ChildrenEndOnTermination& operator=(const ChildrenEndOnTermination&) = delete;
};

// While one lives, a request to end (SIGTERM, SIGINT, SIGHUP) is noted as
// above and passed on to the child set with Child, so that a program that
// waits for a child it started does not leave it running when it is ended.
// A request that came before the child was set is passed on when it is set.
// The signals' earlier handling comes back when it ends.
class EndPassedOn {
 public:
  EndPassedOn();
  ~EndPassedOn();
  EndPassedOn(const EndPassedOn&) = delete;
  EndPassedOn& operator=(const EndPassedOn&) = delete;
  // pid <= 0: no child.
  void Child(pid_t pid);

 private:
  struct sigaction before_[3] = {};
};

}  // namespace plat
