/*
 * Turns a window into an encoded picture in two ways. For the PNG, the view tree is flattened into
 * a list of layers from bottom to top, each live page is asked for a screenshot, and once the last
 * answer is in the layers are blended onto one canvas. The list is shared with the screenshot
 * callbacks, each of which fills in its own entry. For the JPEG, the native peer composes the
 * pixels at once and they go straight to the encoder. The PNG and JPEG conversions are here too
 * and report failure as false or an empty string.
 */
#include "engine/window_picture.h"

#include <png.h>
// After the standard headers: jpeglib needs size_t and FILE.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>

#include "engine/browser_impl.h"
#include "engine/cef_browser_view.h"
#include "engine/closure_task.h"

namespace cef_engine {
namespace {

// A flat fill when browser is null, otherwise a page; png and captured are filled in when its
// screenshot arrives.
struct Layer {
  CefRect rect;  // window coordinates
  cef_color_t color = 0;
  CefRefPtr<BrowserImpl> browser;
  std::string png;
  bool captured = false;
};

// Adds a view's own layers before those of its children, so that children paint over their parent.
// A view that is not drawn leaves out its whole subtree.
void Collect(CefRefPtr<CefView> view, std::vector<Layer>& layers) {
  if (!view->IsDrawn()) return;
  const CefPoint origin = view->OriginInWindow();
  const CefRect rect(origin.x, origin.y, view->GetBounds().width, view->GetBounds().height);
  if (CefColorGetA(view->GetBackgroundColor()) > 0) {
    Layer fill;
    fill.rect = rect;
    fill.color = view->GetBackgroundColor();
    layers.push_back(fill);
  }
  if (CefRefPtr<CefBrowserView> browser_view = view->AsBrowserView()) {
    CefRefPtr<BrowserImpl> browser = browser_view->browser_impl();
    // A view without a live page or without area adds no page layer; what lies beneath shows, and
    // the picture does not fail for it.
    if (browser && browser->live() && !rect.IsEmpty()) {
      Layer page;
      page.rect = rect;
      page.browser = browser;
      layers.push_back(page);
    }
  }
  if (CefRefPtr<CefPanel> panel = view->AsPanel()) {
    for (const auto& child : panel->children()) Collect(child, layers);
  }
}

void Blend(RgbaImage& canvas, int x, int y, const uint8_t* rgba) {
  // Views may reach beyond the window, so pixels off the canvas are dropped here.
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
  uint8_t* out = &canvas.pixels[(static_cast<size_t>(y) * canvas.width + x) * 4];
  const unsigned alpha = rgba[3];
  // Weighs the new colour by its alpha: 200 at alpha 128 over 100 gives (25600 + 12700) / 255 =
  // 150.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((rgba[c] * alpha + out[c] * (255 - alpha)) / 255);
  out[3] = 255;
}

}  // namespace

bool DecodePng(const std::string& png, RgbaImage* image) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, png.data(), png.size())) return false;
  // Set after the header is read, which fills in the file's own format; libpng then converts to
  // RGBA, and PNG_IMAGE_SIZE below depends on it.
  reader.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(reader.width);
  image->height = static_cast<int>(reader.height);
  image->pixels.assign(PNG_IMAGE_SIZE(reader), 0);
  // Row stride 0 means tightly packed rows. On failure image has already been resized, so callers
  // must go by the result.
  if (!png_image_finish_read(&reader, nullptr, image->pixels.data(), 0, nullptr)) {
    png_image_free(&reader);
    return false;
  }
  return true;
}

std::string EncodePng(const RgbaImage& image) {
  png_image writer{};
  writer.version = PNG_IMAGE_VERSION;
  writer.width = static_cast<png_uint_32>(image.width);
  writer.height = static_cast<png_uint_32>(image.height);
  writer.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size; the second one writes the bytes.
  if (!png_image_write_to_memory(&writer, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&writer, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

void CaptureWindowPicture(CefRefPtr<CefWindow> window, std::function<void(bool ok, std::string png)> done) {
  const CefRect bounds = window ? window->window_bounds() : CefRect();
  if (!window || bounds.IsEmpty()) {
    PostUi([done] { done(false, ""); });
    return;
  }
  // Shared, because the screenshot callbacks run after this function's locals are gone.
  auto layers = std::make_shared<std::vector<Layer>>();
  // A window that is not shown gets no layers, so its picture is fully transparent yet counts as a
  // success.
  if (window->shown()) {
    Layer base;
    base.rect = CefRect(0, 0, bounds.width, bounds.height);
    // A fully transparent window background is replaced by opaque white.
    base.color = CefColorGetA(window->GetBackgroundColor()) ? window->GetBackgroundColor() : 0xFFFFFFFF;
    layers->push_back(base);
    for (const auto& child : window->children()) Collect(child, *layers);
    for (const auto& overlay : window->overlays()) {
      if (overlay->IsDrawn() && overlay->GetContentsView()) Collect(overlay->GetContentsView(), *layers);
    }
  }
  auto finish = [layers, bounds, done] {
    RgbaImage canvas;
    canvas.width = bounds.width;
    canvas.height = bounds.height;
    canvas.pixels.assign(static_cast<size_t>(bounds.width) * bounds.height * 4, 0);
    bool ok = true;
    for (const auto& layer : *layers) {
      if (!layer.browser) {
        const uint8_t rgba[4] = {static_cast<uint8_t>(CefColorGetR(layer.color)),
                                 static_cast<uint8_t>(CefColorGetG(layer.color)),
                                 static_cast<uint8_t>(CefColorGetB(layer.color)),
                                 static_cast<uint8_t>(CefColorGetA(layer.color))};
        for (int y = layer.rect.y; y < layer.rect.y + layer.rect.height; ++y) {
          for (int x = layer.rect.x; x < layer.rect.x + layer.rect.width; ++x) Blend(canvas, x, y, rgba);
        }
        continue;
      }
      RgbaImage page;
      if (!layer.captured || !DecodePng(layer.png, &page)) {
        // One missing page fails the whole picture, rather than delivering it with a hole.
        ok = false;
        continue;
      }
      // Pages are not scaled: a larger screenshot is cropped, and a smaller one leaves the layers
      // below visible at its right and bottom.
      const int w = std::min(page.width, layer.rect.width);
      const int h = std::min(page.height, layer.rect.height);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          Blend(canvas, layer.rect.x + x, layer.rect.y + y,
                &page.pixels[(static_cast<size_t>(y) * page.width + x) * 4]);
        }
      }
    }
    std::string png = ok ? EncodePng(canvas) : "";
    // An encoder failure gives "" as well, so it is reported like a missing page.
    const bool success = !png.empty();
    done(success, std::move(png));
  };
  // Counted in full before the first request, so an early answer cannot bring it to zero while
  // others are still to be asked for.
  auto pending = std::make_shared<int>(0);
  for (auto& layer : *layers) {
    if (layer.browser) ++*pending;
  }
  if (*pending == 0) {
    PostUi(finish);
    return;
  }
  for (size_t i = 0; i < layers->size(); ++i) {
    if (!(*layers)[i].browser) continue;
    (*layers)[i].browser->CaptureScreenshot([layers, i, pending, finish](bool ok, std::string png) {
      (*layers)[i].captured = ok;
      (*layers)[i].png = std::move(png);
      // A plain counter, so the answers must arrive on one thread; the last one, whether it
      // succeeded or not, draws the picture.
      if (--*pending == 0) finish();
    });
  }
}

namespace {

// manager must stay the first member: libjpeg hands back a pointer to it, which the error handler
// casts to the whole struct.
struct JpegEncodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return, and its default ends the process; the jump goes back to
// the encoder instead.
void OnJpegEncodeError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegEncodeError*>(info->err)->jump, 1); }

}  // namespace

std::string EncodeBgrxToJpeg(const BgrxFrame& picture, int quality) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4) {
    return "";
  }
  jpeg_compress_struct info;
  JpegEncodeError error;
  info.err = jpeg_std_error(&error.manager);
  // Replaces the default handler that jpeg_std_error has just filled in, so it has to come after
  // that call.
  error.manager.error_exit = OnJpegEncodeError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    free(buffer);
    return "";
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = 4;
  // A libjpeg-turbo colour space that takes the frame's byte order as it is and ignores the fourth
  // byte. It must be set before jpeg_set_defaults, which chooses settings by it.
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
  // The fast transform: a backdrop is shown once, behind a scrim.
  info.dct_method = JDCT_IFAST;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows have no padding, so row n starts at n * width * 4. The cast is needed because the
    // library's row type is not const, though it only reads here.
    JSAMPROW row = const_cast<JSAMPROW>(&picture.pixels[static_cast<size_t>(info.next_scanline) * picture.width * 4]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Buffer and size are final only after jpeg_finish_compress. The library allocated the memory
  // and leaves freeing it to the caller, hence the copy first.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return out;
}

std::string CutWindowPictureJpeg(CefRefPtr<CefWindow> window, const CefRect& rect,
                                 const std::function<bool(CefView*)>& skip, int quality) {
  CEF_REQUIRE_UI_THREAD();
  NativeWindowPeer* peer = window ? window->native_peer() : nullptr;
  BgrxFrame picture;
  // A window without a native peer and a peer with nothing to compose both end in "".
  if (!peer || !peer->ComposePicture(rect, skip, &picture)) return "";
  return EncodeBgrxToJpeg(picture, quality);
}

}  // namespace cef_engine
