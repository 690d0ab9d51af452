/*
 * Asks the user for one file through the desktop portal, falling back to a dialog program run as a
 * child process. The portal side makes asynchronous D-Bus calls look blocking: callbacks fill one
 * state record while a private main context is run until a condition holds, time runs out or the
 * program is asked to end. The fallback builds an argument list, captures the child's output
 * through a pipe and judges it by exit status. Once a chooser has taken the request on, its
 * cancel, time-out or broken answer is final; one that could not be used leaves a note and the
 * next is tried.
 */
#include "platform/file_chooser.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/lazy_gio.h"
#include "platform/termination.h"

extern char** environ;

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Checked before a block is appended, so the kept output can pass this limit by less than one
// 4096-byte read. What comes later is still read but dropped, so the child does not block on a
// full pipe.
constexpr std::size_t kMaxProgramOutput = 64 * 1024;

// ---- waiting on a private main context -------------------------------------

// Owns a main context of our own, made the thread's default for as long as
// it lives, so that the bus's answers are dispatched only while we wait.
class PrivateContext {
 public:
  // GIO delivers the callbacks of asynchronous calls and signal subscriptions to the context that
  // was the thread's default when they were started. The push must therefore come before any such
  // call.
  PrivateContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  // Runs whatever is already pending without blocking, then undoes the push. It must happen on the
  // thread that constructed the object, as the default contexts form a stack per thread.
  ~PrivateContext() {
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  // Dispatches until `done` holds or the deadline passes, or the program is
  // asked to end; true when done.
  template <typename Done>
  bool WaitUntil(Done done, Clock::time_point deadline) {
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline || TerminationRequested() != 0) return false;
      // The cast rounds down, so 0.4 ms left would become 0 and the loop would spin on timers that
      // fire at once; adding 1 makes it wait at least a millisecond.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      bool fired = false;
      // The blocking iteration below wakes only for an event, so this timer guarantees one. The
      // 500 ms cap lets the outer loop look at TerminationRequested about twice a second even when
      // the bus is silent.
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::min<long long>(left, 500)));
      g_source_set_callback(
          timer,
          [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
          },
          &fired, nullptr);
      g_source_attach(timer, ctx_);
      while (!done() && !fired) g_main_context_iteration(ctx_, TRUE);
      // The source holds the address of `fired`, which goes out of scope with this round, so it
      // must leave the context first.
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    return true;
  }

 private:
  GMainContext* ctx_;
};

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// ---- the portal -------------------------------------------------------------

struct PortalState {
  // the connection
  bool connected = false;
  // Null also after a failed attempt, which is why waiting looks at the flag and not at the
  // pointer. The same holds for the reply below.
  ObjectPtr<GDBusConnection> connection;
  ErrorPtr connect_error;
  // the call
  bool replied = false;
  ObjectPtr<GDBusMessage> reply;
  ErrorPtr call_error;
  // the Response signals seen so far
  struct Signal {
    std::string sender;
    std::string path;
    VariantPtr parameters;
  };
  // Kept as a list because a signal can arrive before the method's reply has told which sender and
  // request path to accept.
  std::vector<Signal> signals;
};

// The result is a floating reference, which the builder it is added to takes over. A byte string
// is used because a file name need not be valid UTF-8, which a D-Bus string must be.
GVariant* BytesOfPath(const std::filesystem::path& path) {
  // a file-name byte string with its terminating NUL
  const std::string s = path.string();
  return g_variant_new_bytestring(s.c_str());
}

GVariant* FilterOf(const FileChooserRequest& r) {
  const std::string glob = CaseFreeGlob(r.extension);
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  // The 0 marks the pattern as a glob; the portal uses 1 for a MIME type.
  g_variant_builder_add(&patterns, "(us)", 0U, glob.c_str());
  // The glob doubles as the label when no name is given, so the dialog does not show a nameless
  // filter. Extension "ZUL" without a name is labelled "*.[zZ][uU][lL]".
  const std::string name = r.filter_name.empty() ? glob : r.filter_name;
  return g_variant_new("(sa(us))", name.c_str(), &patterns);
}

GVariant* CallParameters(const FileChooserRequest& r, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  GVariant* filter = FilterOf(r);
  // The filter goes into two containers. Left floating, it would belong to the first one alone;
  // sinking it gives us a reference of our own, released after both have taken theirs.
  g_variant_ref_sink(filter);
  GVariantBuilder filters;
  g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
  g_variant_builder_add_value(&filters, filter);
  g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
  g_variant_builder_add(&options, "{sv}", "current_filter", filter);
  g_variant_unref(filter);
  if (r.save) {
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    if (!r.current_name.empty())
      g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(r.current_name.c_str()));
  } else {
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(FALSE));
  }
  if (!r.current_folder.empty())
    g_variant_builder_add(&options, "{sv}", "current_folder", BytesOfPath(r.current_folder));
  return g_variant_new("(ssa{sv})", r.parent_window.c_str(), r.title.c_str(), &options);
}

// The request object's path the portal makes for our token: the sender's
// unique name without its ':' and with '.' turned into '_'.
std::string RequestPath(const std::string& unique_name, const std::string& token) {
  // Unique name ":1.42" and token "kf_77_1" give
  // "/org/freedesktop/portal/desktop/request/1_42/kf_77_1".
  std::string sender;
  for (char c : unique_name) {
    if (c == ':') continue;
    sender += c == '.' ? '_' : c;
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The process id keeps tokens of different processes apart and the atomic counter those of one
// process, also across threads. The token becomes an element of an object path, so it may hold
// only letters, digits and underscores.
std::string NextToken() {
  static std::atomic<unsigned> counter{0};
  return "kf_" + std::to_string(static_cast<long>(getpid())) + "_" + std::to_string(++counter);
}

// Reads the Response: (ua{sv}) with the chosen file:// URIs in "uris".
FileChooserResult ReadResponse(GVariant* parameters) {
  FileChooserResult out;
  out.via = "portal";
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    out.note = std::string("the desktop portal answered with a malformed response (") +
               g_variant_get_type_string(parameters) + ")";
    return out;
  }
  guint32 response = 0;
  GVariant* results_raw = nullptr;
  // "@" hands out the dictionary as a new reference, which the smart pointer on the next line
  // releases.
  g_variant_get(parameters, "(u@a{sv})", &response, &results_raw);
  VariantPtr results(results_raw);
  if (response == 1) return out;  // the user cancelled
  if (response != 0) {
    out.note = "the desktop portal ended the file chooser (response " + std::to_string(response) + ")";
    return out;
  }
  // Null when the key is missing and also when its value is not an array of strings, so one test
  // covers both.
  VariantPtr uris(g_variant_lookup_value(results.get(), "uris", G_VARIANT_TYPE_STRING_ARRAY));
  if (!uris || g_variant_n_children(uris.get()) == 0) {
    out.note = "the desktop portal answered without a file";
    return out;
  }
  const char* uri = nullptr;
  // "&s" lends a pointer into `uris`, valid only while that variant lives. Further entries are
  // ignored, as one file was asked for.
  g_variant_get_child(uris.get(), 0, "&s", &uri);
  GError* raw_error = nullptr;
  char* file = g_filename_from_uri(uri, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!file) {
    out.note = std::string("the desktop portal answered with an address that is no local file: ") + uri;
    return out;
  }
  out.path = file;
  g_free(file);
  if (!out.path.is_absolute()) {
    out.note = "the desktop portal answered with a relative file name";
    out.path.clear();
    return out;
  }
  out.chosen = true;
  return out;
}

// Asks the portal. Empty when no portal took the request on (the reason in
// `why`); otherwise the portal's answer.
std::optional<FileChooserResult> AskPortal(const FileChooserRequest& request,
                                           const FileChooserOptions& options, std::string* why) {
  const std::string address = SessionBusAddress();
  if (address.empty()) {
    *why = "no session bus";
    return std::nullopt;
  }
  if (!lazy_gio::Library().Available(why)) return std::nullopt;
  PrivateContext context;
  PortalState state;
  ObjectPtr<GCancellable> cancel(g_cancellable_new());
  const auto call_deadline = Clock::now() + options.call_timeout;

  // Opens a connection of its own instead of the shared one from g_bus_get, so it can be closed at
  // the end without disturbing other users of the bus. The message-bus flag makes GIO register
  // with the bus and obtain the unique name used below.
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel.get(),
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<PortalState*>(data);
        GError* e = nullptr;
        s->connection.reset(g_dbus_connection_new_for_address_finish(res, &e));
        s->connect_error.reset(e);
        s->connected = true;
      },
      &state);
  if (!context.WaitUntil([&] { return state.connected; }, call_deadline)) {
    g_cancellable_cancel(cancel.get());
    context.WaitUntil([&] { return state.connected; }, Clock::now() + std::chrono::seconds(5));
    if (!state.connected) {
      // cannot leave while the callback may still run on our state
      std::abort();
    }
  }
  if (!state.connection) {
    *why = std::string("cannot connect to the session bus: ") +
           (state.connect_error ? state.connect_error->message : "timed out");
    return std::nullopt;
  }
  GDBusConnection* conn = state.connection.get();
  // With this setting on, GIO raises SIGTERM when the bus goes away; losing a file dialog must not
  // end the program.
  g_dbus_connection_set_exit_on_close(conn, FALSE);

  // Listen before asking, so that an early answer is not missed.
  const guint subscription = g_dbus_connection_signal_subscribe(
      conn, nullptr, kRequestInterface, "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        // The subscription names no sender or path, so Responses for other requests may land here
        // too; `answered` sorts them out. The parameters are only lent to the callback and need a
        // reference to be kept.
        auto* s = static_cast<PortalState*>(data);
        s->signals.push_back({sender ? sender : "", path ? path : "", VariantPtr(g_variant_ref(parameters))});
      },
      &state, nullptr);

  const std::string token = NextToken();
  const char* unique = g_dbus_connection_get_unique_name(conn);
  // This is the path expected from the token. The one named in the portal's reply replaces it
  // below, since a portal may choose another.
  std::string handle = RequestPath(unique ? unique : "", token);
  ObjectPtr<GDBusMessage> call(g_dbus_message_new_method_call(kPortalName, kPortalPath, kChooserInterface,
                                                              request.save ? "SaveFile" : "OpenFile"));
  g_dbus_message_set_body(call.get(), CallParameters(request, token));
  // A time-out of -1 would mean GIO's own default, so zero and negative settings are raised to 1
  // ms.
  const auto call_ms = static_cast<gint>(std::max<long long>(1, options.call_timeout.count()));
  g_dbus_connection_send_message_with_reply(
      conn, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, call_ms, nullptr, cancel.get(),
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<PortalState*>(data);
        GError* e = nullptr;
        s->reply.reset(g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), res, &e));
        s->call_error.reset(e);
        s->replied = true;
      },
      &state);

  std::optional<FileChooserResult> result;
  auto finish = [&] {
    g_dbus_connection_signal_unsubscribe(conn, subscription);
    g_cancellable_cancel(cancel.get());
    context.WaitUntil([&] { return state.replied; }, Clock::now() + std::chrono::seconds(5));
    if (!state.replied) std::abort();  // the call's callback still holds our state
    // Messages are queued and written in the background. Without the flush, a Close sent just
    // before could be lost when the connection closes.
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
  };

  // The extra second lets GIO's own time-out come first and supply its error text. With 5000 ms
  // and a connection made in 100 ms, GIO gives up at about 5.1 s, while this wait lasts until 6 s.
  context.WaitUntil([&] { return state.replied; }, call_deadline + std::chrono::seconds(1));
  std::string sender;
  if (!state.replied || !state.reply) {
    *why = std::string("no desktop portal answered: ") +
           (state.call_error ? state.call_error->message : "timed out");
  } else if (g_dbus_message_get_message_type(state.reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR) {
    // A D-Bus error counts as a reply, not as a failed send, so it arrives with `call_error` empty
    // and has to be converted here.
    GError* e = nullptr;
    g_dbus_message_to_gerror(state.reply.get(), &e);
    ErrorPtr error(e);
    *why = std::string("no desktop portal answered: ") + (e ? e->message : "an error");
  } else {
    GVariant* body = g_dbus_message_get_body(state.reply.get());
    const char* from = g_dbus_message_get_sender(state.reply.get());
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
      *why = std::string("the desktop portal answered the call with a malformed reply (") +
             (body ? g_variant_get_type_string(body) : "nothing") + ")";
    } else {
      const char* path = nullptr;
      g_variant_get(body, "(&o)", &path);
      // "&o" and the sender are borrowed from the reply message, hence the copies into strings.
      handle = path;
      sender = from ? from : "";
      // From here on the portal owns the request: an engaged result is returned whatever happens
      // next, and ChooseFile does not open a second dialog.
      result.emplace();
    }
  }
  if (!result) {
    finish();
    return std::nullopt;
  }

  // Only the portal that took the call on may answer it, and only on the
  // request object it named.
  const PortalState::Signal* answer = nullptr;
  // Searches the whole list every time, so a Response that came before the reply is found on the
  // first test. `answer` points into the vector and would dangle if it grew, so it is read before
  // anything more is dispatched.
  auto answered = [&] {
    for (const auto& s : state.signals)
      if (s.path == handle && s.sender == sender) {
        answer = &s;
        return true;
      }
    return false;
  };
  if (context.WaitUntil(answered, Clock::now() + options.answer_timeout)) {
    *result = ReadResponse(answer->parameters.get());
  } else {
    result->via = "portal";
    result->note = "the desktop portal's file chooser gave no answer in time";
    // Asks the portal to take down the dialog nobody waits for any more. No callback is given, so
    // the answer to this call is not awaited.
    g_dbus_connection_call(conn, sender.c_str(), handle.c_str(), kRequestInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr, nullptr);
  }
  finish();
  return result;
}

// ---- the chooser programs ---------------------------------------------------

std::optional<std::filesystem::path> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a colon the count is npos and the rest of the string is taken. "/usr/bin::/bin"
    // yields "/usr/bin", an empty entry that is skipped, and "/bin".
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      struct stat st {};
      // The file type is tested as well because a directory also passes the X_OK check. stat
      // follows links, so a link to a program counts.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// When `started` is false, `error` says why and the rest keeps its defaults. After a time-out
// `exit_code` stays -1, so callers must test `timed_out` first.
struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1: ended by a signal
  std::string output;
  std::string error;
};

// Runs `program` with `args` (no shell), its standard output captured and
// its input empty; it is stopped when it outlives the deadline.
ProgramRun RunCapturing(const std::filesystem::path& program, const std::vector<std::string>& args,
                        Clock::time_point deadline) {
  ProgramRun run;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes as
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> storage;
  storage.push_back(program.filename().string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `storage` is complete, because growing it could move the strings
  // they point into.
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    run.error = std::string("cannot start ") + program.string() + ": " + std::strerror(rc);
    return run;
  }
  run.started = true;
  char buf[4096];
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A program asked to end stops its chooser as one that outlived its time.
    if (left <= 0 || TerminationRequested() != 0) {
      run.timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits at most a second at a time, so that a request to end the program is noticed even if
    // the chooser stays silent for minutes.
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero means that every holder of the write end has closed it; a read error ends the loop in
    // the same way.
    if (got <= 0) {
      open = false;
    } else if (run.output.size() < kMaxProgramOutput) {
      run.output.append(buf, static_cast<std::size_t>(got));
    }
  }
  close(fds[0]);
  // The output has ended; the program should follow at once.
  int status = 0;
  while (true) {
    // A child can close its output and keep running, so this polls every 10 ms until the deadline
    // instead of blocking in waitpid.
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      run.error = std::string("lost ") + program.string();
      return run;
    }
    if (run.timed_out || Clock::now() >= deadline) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      // Collects the killed child so that it does not remain as a zombie. The wait is repeated
      // when a signal interrupts it.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(10000);
  }
  if (!run.timed_out) run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// "zenity --file-filter" separates the name from the patterns with '|'.
std::string Without(std::string s, char c) {
  // Replaced by a blank rather than removed, so "Songs|Loops" becomes "Songs Loops".
  for (char& ch : s)
    if (ch == c) ch = ' ';
  return s;
}

// The slash after the folder makes the dialog open inside it instead of preselecting it in its
// parent. Folder "/home/u" gives "/home/u/" for opening, and "/home/u/a.zul" for saving with the
// name "a.zul"; the name is not used for opening.
std::string StartPath(const FileChooserRequest& r) {
  std::string start;
  if (!r.current_folder.empty()) start = r.current_folder.string() + "/";
  if (r.save) start += r.current_name;
  return start;
}

// Each value is joined to its option in a single argument, so blanks or a leading dash in a title
// cannot be read as another option.
std::vector<std::string> ZenityArgs(const FileChooserRequest& r) {
  std::vector<std::string> a = {"--file-selection", "--title=" + r.title};
  if (r.save) {
    a.push_back("--save");
    if (r.confirm_overwrite) a.push_back("--confirm-overwrite");
  }
  const std::string start = StartPath(r);
  if (!start.empty()) a.push_back("--filename=" + start);
  const std::string glob = CaseFreeGlob(r.extension);
  // Name first, patterns second: "Songs | *.[zZ][uU][lL]". kdialog below takes them the other way
  // round.
  a.push_back("--file-filter=" + Without(r.filter_name.empty() ? glob : r.filter_name, '|') + " | " + glob);
  return a;
}

std::vector<std::string> KdialogArgs(const FileChooserRequest& r) {
  const std::string glob = CaseFreeGlob(r.extension);
  std::string start = StartPath(r);
  // The start path is a positional argument followed by the filter, so something has to stand in
  // its place.
  if (start.empty()) start.push_back('.');  // (assigning "." misleads GCC 12's -Wrestrict)
  return {"--title", r.title, r.save ? "--getsavefilename" : "--getopenfilename", start,
          glob + "|" + Without(r.filter_name.empty() ? glob : r.filter_name, '|')};
}

}  // namespace

std::string SessionBusAddress() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      // Characters with a meaning in a D-Bus address, such as ',' and ';', are written as percent
      // escapes, so an unusual runtime folder cannot break the address apart.
      char* escaped = g_dbus_address_escape_value(socket.c_str());
      std::string address = std::string("unix:path=") + escaped;
      g_free(escaped);
      return address;
    }
  }
  return "";
}

std::string CaseFreeGlob(const std::string& extension) {
  if (extension.empty()) return "*";
  std::string glob = "*.";
  for (char c : extension) {
    // std::isalpha is undefined for negative values, which bytes above 127 have where char is
    // signed.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      glob += '[';
      glob += static_cast<char>(std::tolower(u));
      glob += static_cast<char>(std::toupper(u));
      glob += ']';
    } else if (c == '[') {
      // A lone '[' would open a character set; inside a set of its own it matches itself.
      glob += "[[]";
    } else {
      glob += c;
    }
  }
  return glob;
}

// Tries the enabled choosers in order and gathers one note for each that could not be used. The
// notes are reported only when every attempt has failed.
FileChooserResult ChooseFile(const FileChooserRequest& request, const FileChooserOptions& options) {
  std::vector<std::string> notes;
  if (options.use_portal) {
    std::string why;
    if (auto answer = AskPortal(request, options, &why)) return *answer;
    notes.push_back(why);
  }
  if (options.use_programs) {
    bool any = false;
    for (const char* name : {"zenity", "kdialog"}) {
      const auto program = FindOnPath(name);
      if (!program) continue;
      any = true;
      const bool zenity = std::string_view(name) == "zenity";
      // Each program gets the full answer time, counted from its own start.
      const ProgramRun run = RunCapturing(*program, zenity ? ZenityArgs(request) : KdialogArgs(request),
                                          Clock::now() + options.answer_timeout);
      FileChooserResult out;
      out.via = name;
      if (run.timed_out) {
        out.note = std::string(name) + " gave no answer in time";
        return out;
      }
      // Exit status 1 is taken as the user's cancel, so the note stays empty and no second dialog
      // follows.
      if (run.started && run.exit_code == 1) return out;  // the user cancelled
      if (run.started && run.exit_code == 0) {
        // "/tmp/a.zul\n/tmp/b.zul\n" first loses its final newline and is then cut to
        // "/tmp/a.zul".
        std::string chosen = run.output;
        while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
        // one file only: the first line
        if (const auto nl = chosen.find('\n'); nl != std::string::npos) chosen.resize(nl);
        out.path = chosen;
        if (chosen.empty() || !out.path.is_absolute()) {
          out.path.clear();
          out.note = std::string(name) + " answered without an absolute file name";
          return out;
        }
        out.chosen = true;
        return out;
      }
      // the program could not show its dialog: try the next one
      notes.push_back(run.started
                          ? std::string(name) + " failed (exit status " + std::to_string(run.exit_code) + ")"
                          : run.error);
    }
    if (!any) notes.emplace_back("neither zenity nor kdialog is installed");
  }
  FileChooserResult none;
  none.note = "no file chooser";
  // Gives for example "no file chooser: no session bus; neither zenity nor kdialog is installed".
  for (std::size_t i = 0; i < notes.size(); ++i) none.note += (i == 0 ? ": " : "; ") + notes[i];
  return none;
}

}  // namespace plat
