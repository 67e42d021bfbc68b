#include "engine/x11_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>

#include "engine/cef_log.h"
#include "engine/cef_task.h"
#include "engine/closure_task.h"

namespace cef_engine {
namespace {

X11Connection* g_current = nullptr;

// Xlib's default handler ends the process on any protocol error; a window
// that went away while a request was on its way is no reason to.
int LogXError(Display* display, XErrorEvent* error) {
  char text[256] = {0};
  XGetErrorText(display, error->error_code, text, sizeof(text) - 1);
  LOG(WARNING) << "X error: " << text << " (request " << static_cast<int>(error->request_code) << ")";
  return 0;
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  XSetErrorHandler(LogXError);
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection* X11Connection::Current() { return g_current; }
void X11Connection::SetCurrent(X11Connection* connection) { g_current = connection; }

X11Connection::X11Connection(Display* display) : display_(display), screen_(DefaultScreen(display)) {
  // An input method speaks the locale's character set; the program's own
  // locale is "C" until it asks, and only the character type is asked for.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  if (!std::setlocale(LC_CTYPE, "") || !XSupportsLocale()) std::setlocale(LC_CTYPE, previous.c_str());
  if (XSupportsLocale() && XSetLocaleModifiers("")) input_method_ = XOpenIM(display_, nullptr, nullptr, nullptr);
  if (!input_method_) LOG(WARNING) << "no input method: keys type what their keysyms say, nothing composed";
  if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds_[0] = wake_fds_[1] = -1;
  watcher_ = std::thread([this] { WatchLoop(); });
}

X11Connection::~X11Connection() {
  if (g_current == this) g_current = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drain_posted_ = false;
  }
  if (wake_fds_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wake_fds_[1], &byte, 1);
  }
  drained_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
  if (input_method_) XCloseIM(input_method_);
  XCloseDisplay(display_);
}

Atom X11Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom value = XInternAtom(display_, name, False);
  atoms_[name] = value;
  return value;
}

void X11Connection::AddSink(Window window, X11EventSink* sink) { sinks_[window] = sink; }
void X11Connection::RemoveSink(Window window) { sinks_.erase(window); }

void X11Connection::Flush() {
  XFlush(display_);
  if (XQLength(display_) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (drain_posted_) return;
  drain_posted_ = true;
  if (!PostUi([this] {
        if (g_current == this) DrainOnUi();
      })) drain_posted_ = false;
}

void X11Connection::WatchLoop() {
  const int x_fd = ConnectionNumber(display_);
  while (true) {
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) {
      LOG(ERROR) << "the X server closed the connection";
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!drain_posted_) {
      drain_posted_ = true;
      if (!PostUi([this] {
        if (g_current == this) DrainOnUi();
      })) {
        drain_posted_ = false;
        return;  // the engine is stopping
      }
    }
    // The UI thread reads the socket; poll again only once it has.
    drained_.wait(lock, [this] { return !drain_posted_; });
  }
}

void X11Connection::DrainOnUi() {
  // XPending reads what the socket holds without blocking.
  do {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (XFilterEvent(&event, None)) continue;  // the input method's
      auto it = sinks_.find(event.xany.window);
      if (it != sinks_.end()) it->second->OnXEvent(event);
    }
    // A flush reads the socket too: an event that came in since XPending
    // looked is now in Xlib's queue, and the socket the watcher polls is
    // quiet, so it is handled here or not until other traffic comes.
    XFlush(display_);
  } while (XQLength(display_) > 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drain_posted_ = false;
  }
  drained_.notify_all();
}

}  // namespace cef_engine
