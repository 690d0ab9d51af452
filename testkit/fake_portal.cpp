/*
 * Lets file dialogs be tested without a desktop, through a private D-Bus daemon, a file chooser
 * portal on it and small chooser scripts. PrivateSessionBus starts the daemon and points
 * DBUS_SESSION_BUS_ADDRESS at it. FakePortal serves calls on its own thread and GLib context:
 * OnCall records the request, copies the scripted answer under the owner's mutex, returns a
 * request handle and then sends the Response signal. The scripts need no bus; they write their
 * arguments to a file that FakeChooserArgs reads back.
 */
#include "testkit/fake_portal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testkit {

namespace {

// Tries fixed folders in order and ignores PATH; an empty string means that no executable daemon
// was found.
std::string FindDaemon() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string p = std::string(dir) + "/dbus-daemon";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// A single-quoted shell string cannot hold a quote, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The order of the interfaces matters: Start registers number 0, the chooser, and OnCall number 1,
// the request. Both chooser methods take the same arguments, so OnCall unpacks them without
// looking at the method name.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>)";

}  // namespace

// ---- the private bus ------------------------------------------------------------

bool PrivateSessionBus::Available() { return !FindDaemon().empty(); }

// When no daemon is found or it does not start, this returns early and leaves the environment as
// it was.
PrivateSessionBus::PrivateSessionBus() {
  const std::string daemon = FindDaemon();
  if (daemon.empty()) return;
  const auto socket = dir_.Path() / "bus";
  // The policy lets a client own any name, which FakePortal needs to claim the portal's.
  const auto config = dir_.WriteFile("session.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // These strings are named variables because argv points into them until posix_spawn returns.
  std::string config_arg = "--config-file=" + config.string();
  // Keeps the daemon in the spawned process; if it forked, pid_ would no longer be the process to
  // wait for and to stop.
  std::string nofork = "--nofork";
  std::string name = "dbus-daemon";
  char* argv[] = {name.data(), config_arg.data(), nofork.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // its complaints (a lower file limit than it asks for, ...) go to a log beside it
  const std::string log = (dir_.Path() / "daemon.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, daemon.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // ready once its socket is there
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat st {};
  // Looks for the socket every 10 ms for up to 10 seconds. The waitpid with WNOHANG notices a
  // daemon that has already ended, so a bad start does not use up the whole time.
  while (stat(socket.c_str(), &st) != 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  address_ = "unix:path=" + socket.string();
  // Set only now that the socket exists, so that a client reading the variable finds something to
  // connect to.
  env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

PrivateSessionBus::~PrivateSessionBus() {
  // Takes the address out of the environment before the daemon goes.
  env_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the daemon to end, trying again after a signal, so that it is gone before dir_
    // with its socket and log is destroyed.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// ---- the fake portal --------------------------------------------------------------

struct FakePortal::Impl {
  // The context and loop are made by FakePortal's constructor; the connection, node and
  // registrations belong to the portal thread, which fills them in Start and OnCall and releases
  // them in Stop.
  FakePortal* owner = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::vector<guint> registrations;

  // Opens a connection of its own on each call instead of GLib's shared one, so a second call gets
  // a different unique name on the bus. Gives null on failure.
  static GDBusConnection* Connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  static void Respond(GDBusConnection* from, const char* to, const std::string& path, GVariant* parameters) {
    g_dbus_connection_emit_signal(from, to, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  parameters, nullptr);
    // Pushes the signal out before returning, since OnCall closes the imposter's connection right
    // afterwards.
    g_dbus_connection_flush_sync(from, nullptr, nullptr);
  }

  static GVariant* Chosen(const std::string& uri) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    const char* uris[] = {uri.c_str(), nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    // Response 0 stands for success. g_variant_new uses up the builder, so it needs no clearing.
    return g_variant_new("(ua{sv})", 0U, &results);
  }

  // Carries no uris whatever the code: OnCall uses it with 1 for a cancel, 2 for another end and 0
  // for a success without a file.
  static GVariant* Empty(guint32 response) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    return g_variant_new("(ua{sv})", response, &results);
  }

  void OnCall(const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Close is the only method of the request interface, so the interface name is enough to
    // recognise it.
    if (std::string(interface) == "org.freedesktop.portal.Request") {
      {
        // Counted before the reply goes out, so a caller that has its reply can rely on the count.
        std::lock_guard<std::mutex> lock(owner->mutex_);
        ++owner->closed_;
      }
      (void)path;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const char* parent = nullptr;
    const char* title = nullptr;
    GVariant* options = nullptr;
    // The two strings are borrowed from parameters and must not be freed; options is a new
    // reference, released below.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    gchar* printed = g_variant_print(options, FALSE);
    // Stays "t" when the caller sends no handle_token.
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Builds the request path as the portal standard does, from the sender without its colon and
    // with dots as underscores: ":1.42" with token "abc" ends in "1_42/abc".
    std::string unique;
    for (const char* c = sender; *c; ++c)
      if (*c != ':') unique += *c == '.' ? '_' : *c;
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    // Token points into options, so the handle must be complete before this.
    g_variant_unref(options);
    Answer answer;
    std::string uri, imposter;
    {
      // Copies the script and lets go of the mutex, so that no bus call below runs while holding
      // it. The call is recorded before any reply is sent.
      std::lock_guard<std::mutex> lock(owner->mutex_);
      owner->calls_.push_back({method, parent, title, printed});
      answer = owner->answer_;
      uri = owner->uri_;
      imposter = owner->imposter_uri_;
    }
    g_free(printed);
    if (answer == Answer::kError) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "broken portal");
      return;
    }
    if (answer == Answer::kMalformedReply) {
      // sent by hand: GDBus would refuse a reply of the wrong type
      GDBusMessage* reply = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
      g_dbus_message_set_body(reply, g_variant_new("(s)", "no"));
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(reply);
      // The return functions of GDBus would consume the invocation; a reply sent by hand has to
      // release it itself.
      g_object_unref(invocation);
      return;
    }
    // the request object, so that the caller may close it
    registrations.push_back(g_dbus_connection_register_object(connection, handle.c_str(), node->interfaces[1],
                                                              &kVTable, this, nullptr, nullptr));
    // The handle goes out before any signal, and the request object is already registered, so an
    // early Close finds it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    // Sends a Response for the same handle from another connection, ahead of the real one. A
    // caller that checks the sender ignores it and takes the answer from the switch below.
    if (!imposter.empty()) {
      GDBusConnection* other = Connect(owner->address_);
      if (other) {
        Respond(other, sender, handle, Chosen(imposter));
        g_dbus_connection_close_sync(other, nullptr, nullptr);
        g_object_unref(other);
      }
    }
    switch (answer) {
      case Answer::kChoose:
        Respond(connection, sender, handle, Chosen(uri));
        break;
      case Answer::kCancel:
        Respond(connection, sender, handle, Empty(1));
        break;
      case Answer::kEnd:
        Respond(connection, sender, handle, Empty(2));
        break;
      case Answer::kNoFile:
        Respond(connection, sender, handle, Empty(0));
        break;
      case Answer::kMalformedResponse:
        // The body is a lone string where the signal promises a number and a dictionary.
        Respond(connection, sender, handle, g_variant_new("(s)", "file:///etc/passwd"));
        break;
      // Any answer without a case sends no signal, and the caller is left waiting.
      default:
        break;
    }
  }

  static void Dispatch(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
    // The table needs a plain function pointer; data is the Impl given at registration.
    static_cast<Impl*>(data)->OnCall(sender, path, interface, method, parameters, invocation);
  }
  static constexpr GDBusInterfaceVTable kVTable = {&Dispatch, nullptr, nullptr, {}};

  bool Start(const std::string& address) {
    // Must run on the portal thread after its context is pushed, because GDBus delivers method
    // calls to the context that is the thread's default at registration.
    connection = Connect(address);
    if (!connection) return false;
    node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    registrations.push_back(g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                              node->interfaces[0], &kVTable, this, nullptr,
                                                              nullptr));
    // Claims the name after the object is registered, so whoever sees the name finds the object.
    // Flag 4 is D-Bus's "do not queue": if another connection owns the name, the reply is not 1
    // and Start fails.
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owned) return false;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    return reply == 1;  // the primary owner
  }

  // Also runs after a failed Start, so the connection and the node may be null.
  void Stop() {
    if (connection) {
      for (guint id : registrations) g_dbus_connection_unregister_object(connection, id);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
  }
};

FakePortal::FakePortal(const std::string& address) : address_(address), impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<bool> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    // This also acquires the context for this thread, so the destructor's quit is queued for the
    // loop even if it arrives before the loop runs.
    g_main_context_push_thread_default(impl_->context);
    const bool ok = impl_->Start(address_);
    started.set_value(ok);
    if (ok) g_main_loop_run(impl_->loop);
    impl_->Stop();
    // Runs what closing the connection left queued on the context, before the thread ends.
    while (g_main_context_iteration(impl_->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl_->context);
  });
  // Blocks until Start has finished, so ready_ holds the outcome when the constructor returns.
  ready_ = ready.get();
}

FakePortal::~FakePortal() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  // The thread uses the loop and the context to its end, so both are released only after the join.
  thread_.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

// ---- fake chooser programs -----------------------------------------------------------

std::filesystem::path WriteFakeChooser(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& output, int exit_code, const std::string& first) {
  // The script empties its .args file, adds one line per argument, runs first as plain shell code,
  // prints output without a newline and exits with exit_code.
  const auto path = dir / name;
  const std::string args = ShellQuote((dir / (name + ".args")).string());
  // The temporary stream closes at the end of this statement; a script still open for writing
  // could not be executed.
  std::ofstream(path) << "#!/bin/sh\n"
                      << ": > " << args << "\n"
                      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " << args << "; done\n"
                      << first << "\n"
                      << "printf '%s' " << ShellQuote(output) << "\n"
                      << "exit " << exit_code << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Gives one entry per line, so an argument with a newline comes back as several. A script that
// never ran and one run without arguments both give an empty list.
std::vector<std::string> FakeChooserArgs(const std::filesystem::path& dir, const std::string& name) {
  std::ifstream in(dir / (name + ".args"));
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  return args;
}

}  // namespace testkit
