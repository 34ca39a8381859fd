// A screen of its own with a real window manager (Xvfb and openbox), for UI tests where placement
// and focus matter: what a bare X server shows is not what a desktop does. Also what such tests
// use to look at that screen and to type on it as the user does: frames of the whole screen as
// the X server holds them, and key presses through the XTEST extension.
#pragma once

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A child process ended with its owner: SIGTERM, then wait for it.
class child_process {
 public:
  child_process() = default;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process() { stop(); }

  // Starts argv[0] (looked up in PATH) with `keep_fd` left open in the child; dies with the test.
  bool start(const std::vector<std::string>& argv, int keep_fd = -1) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) close(fd);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // Whether it ended by itself; its status then.
  bool ended(int& status) {
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Xvfb on a free display number with openbox managing it. start() points DISPLAY at it, so that
// the toolkit, started afterwards, opens its windows there.
class managed_display {
 public:
  static constexpr int width = 1024, height = 768;

  // Empty when the display runs with its window manager; otherwise what failed.
  std::string start(std::chrono::milliseconds limit) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe";
    const bool started = server_.start({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                                        std::to_string(width) + "x" + std::to_string(height) + "x24",
                                        "-nolisten", "tcp", "-ac", "-br"},
                                       pipe_fds[1]);
    close(pipe_fds[1]);
    if (!started) return close(pipe_fds[0]), "Xvfb did not start";
    std::string number;
    pollfd readable{pipe_fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&readable, 1, static_cast<int>(limit.count())) > 0) {
      char buffer[16];
      const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    if (number.find('\n') == std::string::npos) return "Xvfb gave no display number";
    name_ = ":" + number.substr(0, number.find('\n'));
    setenv("DISPLAY", name_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // openbox now and then ends at once on a server that has just started; it is started again.
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0, starts = 0;
    for (bool running = false; !running;) {
      if (std::chrono::steady_clock::now() > end || starts > 5)
        return "openbox is not managing " + name_ + " (started " + std::to_string(starts) + " times, status " +
               std::to_string(status) + ")";
      if (starts == 0 || window_manager_.ended(status)) {
        if (!window_manager_.start({"openbox", "--sm-disable"})) return "openbox did not start";
        ++starts;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      running = window_manager_running();
    }
    return "";
  }

  const std::string& name() const { return name_; }

 private:
  // The window manager has announced itself on the root window (EWMH).
  bool window_manager_running() const {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
  }

  child_process server_;
  child_process window_manager_;
  std::string name_;
};

// One frame of the screen as the X server held it, and when it was taken.
struct screen_frame {
  std::chrono::steady_clock::time_point at;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row after row

  std::uint32_t at_point(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Takes frames of the whole screen from its own connection, on a thread of its own, as fast as
// the server gives them, from start() to stop(); keeps each frame that differs from the one
// before (a still screen is one frame). What the user could have seen is among them.
class screen_recorder {
 public:
  explicit screen_recorder(std::string display_name) : name_(std::move(display_name)) {}
  ~screen_recorder() { stop(); }

  void start() {
    stop();
    frames_.clear();
    running_ = true;
    thread_ = std::thread([this] { record(); });
  }

  // The newest frame taken, if any.
  std::optional<screen_frame> newest() {
    std::lock_guard guard(lock_);
    if (frames_.empty()) return std::nullopt;
    return frames_.back();
  }

  // Answers the frames taken, the first one before anything changed included.
  std::vector<screen_frame> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
    }
    std::lock_guard guard(lock_);
    return frames_;
  }

 private:
  void record() {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    const int w = DisplayWidth(display, DefaultScreen(display)), h = DisplayHeight(display, DefaultScreen(display));
    constexpr std::size_t most_frames = 400;
    while (running_) {
      XImage* image = XGetImage(display, root, 0, 0, w, h, AllPlanes, ZPixmap);
      if (image) {
        screen_frame frame{std::chrono::steady_clock::now(), w, h, {}};
        frame.pixels.resize(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            frame.pixels[static_cast<std::size_t>(y) * w + x] = pixel_of(image, x, y);
        XDestroyImage(image);
        std::lock_guard guard(lock_);
        if ((frames_.empty() || frames_.back().pixels != frame.pixels) && frames_.size() < most_frames)
          frames_.push_back(std::move(frame));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
  }

  static std::uint32_t pixel_of(XImage* image, int x, int y) {
    if (image->bits_per_pixel == 32) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
      return row[x] & 0xffffff;
    }
    return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
  }

  std::string name_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<screen_frame> frames_;
};

// Presses keys as a keyboard does, through the X server (XTEST): they go to whichever window has
// the keyboard focus, as the window manager gave it.
class keyboard {
 public:
  explicit keyboard(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {}
  ~keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  keyboard(const keyboard&) = delete;
  keyboard& operator=(const keyboard&) = delete;

  bool usable() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }

  // Holds the modifier keys (keysyms such as XK_Control_L), presses and releases the key, lets go.
  void press(KeySym key, const std::vector<KeySym>& held = {}) {
    for (KeySym m : held) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    for (auto m = held.rbegin(); m != held.rend(); ++m)
      XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

}  // namespace test_support
