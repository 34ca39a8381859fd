/*
 * Keeps one process per name through an exclusive, non-blocking flock on "<name>.lock" in the
 * runtime folder, and lets later starts reach it over a Unix stream socket "<name>.sock" beside
 * that lock. The lock descriptor and the socket service both live in the heap-held state, so the
 * lock lasts exactly as long as the instance. The client side writes "present\n", and each
 * connection whose text starts with "present" runs the stored callback. The state's destructor
 * stops the service, removes the socket file and closes the lock descriptor.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

// With an empty runtime folder these would give "/name.lock"; every caller checks runtime_folder()
// for "" before using them.
std::string lock_path(const std::string& name) { return runtime_folder() + "/" + name + ".lock"; }
std::string socket_path(const std::string& name) { return runtime_folder() + "/" + name + ".sock"; }

// Lets g_ptr release GObjects at scope end and skip a null pointer from a failed constructor.
template <typename T>
struct g_object_unref_deleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using g_ptr = std::unique_ptr<T, g_object_unref_deleter<T>>;

}  // namespace

// Kept behind a unique_ptr so its address survives moves of single_instance: the "incoming"
// handler holds a raw pointer to it.
struct single_instance::state {
  std::string name;
  int lock_fd = -1;
  g_ptr<GSocketService> service;
  std::function<void()> on_present;

  // Stopping the service before the unlink and close means no handler runs on a state being torn
  // down.
  ~state() {
    if (service) {
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
      ::unlink(socket_path(name).c_str());
    }
    if (lock_fd >= 0) ::close(lock_fd);  // closing releases the lock
  }
};

std::string runtime_folder() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  // Without a session runtime folder, a private folder per user in /tmp keeps users apart. Anyone
  // may make that name first, so it is used only when it is a folder of ours that nobody else may
  // write to.
  std::string fallback = "/tmp/ltq-" + std::to_string(::getuid());
  ::mkdir(fallback.c_str(), 0700);
  // lstat, not stat: a symlink planted at the name is not a folder and is refused.
  struct stat st {};
  if (::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return fallback;
}

single_instance::single_instance(std::unique_ptr<state> s) : state_(std::move(s)) {}
single_instance::single_instance(single_instance&&) noexcept = default;
single_instance& single_instance::operator=(single_instance&&) noexcept = default;
single_instance::~single_instance() = default;

std::optional<single_instance> single_instance::acquire(const std::string& name) {
  auto s = std::make_unique<state>();
  s->name = name;
  // No lock is taken here, so lock_fd stays -1 and the instance still counts as the only one.
  if (runtime_folder().empty()) return single_instance(std::move(s));
  s->lock_fd = ::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Only EWOULDBLOCK means another process holds the lock; a failed open or any other flock error
  // also yields an instance without a lock.
  if (s->lock_fd >= 0 && ::flock(s->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    ::close(s->lock_fd);
    s->lock_fd = -1;
  }
  return single_instance(std::move(s));
}

void single_instance::listen_for_present(std::function<void()> on_present) {
  state_->on_present = std::move(on_present);
  if (runtime_folder().empty()) return;
  const std::string path = socket_path(state_->name);
  ::unlink(path.c_str());  // we hold the lock, so a socket file left there is stale
  g_ptr<GSocketService> service(g_socket_service_new());
  g_ptr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
  // On failure the g_ptr frees the service and state_->service stays empty, so the destructor does
  // not unlink a socket it never bound.
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr))
    return;
  ::chmod(path.c_str(), 0600);
  // The unary + turns the capture-free lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(service.get(), "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                     auto* self = static_cast<state*>(data);
                     // A caller that connects and says nothing must not hold the UI thread.
                     g_socket_set_timeout(g_socket_connection_get_socket(connection), 1);
                     // At most 15 bytes are read; the client's 8-byte "present\n" followed by its
                     // close ends the read early. Read errors are ignored, and got counts what
                     // arrived before one.
                     char request[16] = {};
                     GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
                     gsize got = 0;
                     g_input_stream_read_all(in, request, sizeof request - 1, &got, nullptr, nullptr);
                     if (std::string_view(request, got).starts_with("present") && self->on_present) self->on_present();
                     return TRUE;
                   }),
                   state_.get());
  // Started only after the handler is connected, so no request arrives before it.
  g_socket_service_start(service.get());
  state_->service = std::move(service);
}

bool ask_running_instance_to_present(const std::string& name) {
  if (runtime_folder().empty()) return false;
  g_ptr<GSocketClient> client(g_socket_client_new());
  // Two seconds per operation, so a running instance that does not answer cannot stall the start.
  g_socket_client_set_timeout(client.get(), 2);
  g_ptr<GSocketAddress> address(g_unix_socket_address_new(socket_path(name).c_str()));
  g_ptr<GSocketConnection> connection(
      g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
  if (!connection) return false;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
  // sizeof - 1 leaves out the terminating NUL.
  static constexpr char request[] = "present\n";
  return g_output_stream_write_all(out, request, sizeof request - 1, nullptr, nullptr, nullptr) &&
         g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
}

}  // namespace platform
