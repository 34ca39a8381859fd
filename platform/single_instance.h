// One running instance per user: a lock file in the user's runtime folder, and a local socket
// through which a later start asks the running instance to present its window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class single_instance {
 public:
  // Tries to become the one instance for `name`. Answers nullopt when another process holds it.
  // When the lock itself cannot be made (no runtime folder, say), answers an instance anyway: a
  // program that cannot tell goes on as the only one.
  static std::optional<single_instance> acquire(const std::string& name);

  // Starts listening for "present" requests of later starts; `on_present` runs on the thread of
  // the default main context (the UI thread) for each request.
  void listen_for_present(std::function<void()> on_present);

  single_instance(single_instance&&) noexcept;
  single_instance& operator=(single_instance&&) noexcept;
  ~single_instance();

 private:
  struct state;
  explicit single_instance(std::unique_ptr<state> s);
  std::unique_ptr<state> state_;
};

// Asks the instance running under `name` to present its window. Answers whether it was reached.
bool ask_running_instance_to_present(const std::string& name);

// The per-user folder that holds the lock and the socket; "" when there is none we can trust
// (without a session runtime folder, the fallback in /tmp belongs to someone else or is open to
// others), and the program then goes on as the only instance.
std::string runtime_folder();

}  // namespace platform
