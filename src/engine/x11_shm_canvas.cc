/*
 * Allocates a window's pixel buffer and sends rectangles of it to a drawable. Resize drops the old
 * buffer, asks CreateShared for a segment while shm_usable_ holds, and otherwise falls back to
 * plain_; one failed attempt clears that flag for good. pixels_ points into whichever buffer is
 * live, and a non-null shm_image_ tells Put and Release that it is the segment. A pointer taken
 * from pixels() is stale after a Resize that changes the size.
 */
#include "engine/x11_shm_canvas.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xutil.h>

#include "engine/cef_log.h"

namespace cef_engine {
namespace {

// XShmAttach fails asynchronously (BadAccess from a server on another
// machine); the check runs under this handler, which only notes the failure.
bool g_attach_failed = false;
int NoteAttachError(Display*, XErrorEvent*) {
  g_attach_failed = true;
  return 0;
}

}  // namespace

X11Canvas::X11Canvas(Display* display, int screen)
    : display_(display), screen_(screen), shm_usable_(XShmQueryExtension(display) == True) {}

X11Canvas::~X11Canvas() { Release(); }

void X11Canvas::Release() {
  if (shm_image_) {
    // The server lets go first; the sync makes sure of that before the mapping and its record
    // disappear here.
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shm_image_->data = nullptr;
    XDestroyImage(shm_image_);
    shm_image_ = nullptr;
    shmdt(segment_.shmaddr);
    segment_ = {};
  }
  plain_.clear();
  plain_.shrink_to_fit();
  pixels_ = nullptr;
  width_ = height_ = 0;
}

bool X11Canvas::CreateShared(int width, int height) {
  Visual* visual = DefaultVisual(display_, screen_);
  // The image keeps the address of segment_ for XShmPutImage to read later, so this must be the
  // member, not a local.
  XImage* image = XShmCreateImage(display_, visual, static_cast<unsigned>(DefaultDepth(display_, screen_)), ZPixmap,
                                  nullptr, &segment_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image) return false;
  // Callers count on rows of width * 4 bytes without padding: 800 pixels must give 3200 bytes, or
  // the shared path is refused.
  if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
    XDestroyImage(image);
    return false;
  }
  segment_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  // shmat reports failure as -1, not null. The segment would outlive the process unless its id is
  // removed here.
  if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  image->data = segment_.shmaddr;
  segment_.readOnly = True;
  g_attach_failed = false;
  XErrorHandler previous = XSetErrorHandler(NoteAttachError);
  XShmAttach(display_, &segment_);
  // XShmAttach only queues a request. This round trip brings its error in while NoteAttachError is
  // installed; otherwise the flag would be read too early.
  XSync(display_, False);
  XSetErrorHandler(previous);
  // Marked for removal now: it goes when both sides let go, even on a crash.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (g_attach_failed) {
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(segment_.shmaddr);
    segment_ = {};
    return false;
  }
  shm_image_ = image;
  pixels_ = reinterpret_cast<uint8_t*>(segment_.shmaddr);
  return true;
}

void X11Canvas::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  Release();
  // A zero or negative size leaves the canvas empty: 0 x 0 with null pixels_, which Put ignores.
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  if (shm_usable_ && CreateShared(width, height)) return;
  if (shm_usable_) {
    LOG(WARNING) << "the X server shares no memory with this process; window pixels go through the socket";
    shm_usable_ = false;
  }
  plain_.resize(static_cast<size_t>(width) * height * 4);
  pixels_ = plain_.data();
}

void X11Canvas::Put(Drawable drawable, GC gc, const CefRect& rect) {
  if (!pixels_ || rect.IsEmpty()) return;
  if (shm_image_) {
    XShmPutImage(display_, drawable, gc, shm_image_, rect.x, rect.y, rect.x, rect.y, static_cast<unsigned>(rect.width),
                 static_cast<unsigned>(rect.height), False);
    // The server reads the segment while it runs the request: the next
    // composition waits for that.
    XSync(display_, False);
    return;
  }
  Visual* visual = DefaultVisual(display_, screen_);
  // Only a header around pixels_, with nothing copied. XPutImage has taken the pixels by the time
  // it returns, so no sync follows.
  XImage* image = XCreateImage(display_, visual, static_cast<unsigned>(DefaultDepth(display_, screen_)), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels_), static_cast<unsigned>(width_),
                               static_cast<unsigned>(height_), 32, width_ * 4);
  if (!image) return;
  XPutImage(display_, drawable, gc, image, rect.x, rect.y, rect.x, rect.y, static_cast<unsigned>(rect.width),
            static_cast<unsigned>(rect.height));
  image->data = nullptr;  // the canvas stays ours
  XDestroyImage(image);
}

}  // namespace cef_engine
