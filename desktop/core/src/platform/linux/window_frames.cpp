// Window pixels over X11: MIT-SHM reads into shared-memory buffers, from the window's Composite
// pixmap when the server has Composite (a covered window then still reads right, not black). The
// window's map state, size and end come from its structure events on the reader's own connection,
// asked once at the start, so a frame costs the one image round trip. Every answer is waited for
// a bounded time: a display that stops answering is a failure of its own.
#include "platform/window_frames.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

#include "platform/linux/xcb_wait.hpp"

namespace tvl::platform {
namespace {

constexpr int kPoolSize = 2;

struct ShmBuffer {
  xcb_shm_seg_t seg = 0;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class X11WindowFrames final : public WindowFrames {
 public:
  X11WindowFrames(xcb_connection_t* c, xcb_window_t w, bool composite) : c_(c), window_(w), composite_(composite) {
    if (composite_) xcb_composite_redirect_window(c_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Events are selected before the state is asked, so no change falls between the two.
    std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
    auto attrs_cookie = xcb_get_window_attributes(c_, window_);
    auto geo_cookie = xcb_get_geometry(c_, window_);
    xcb_generic_error_t* err = nullptr;
    auto* attrs = x11::reply_within<xcb_get_window_attributes_reply_t>(c_, attrs_cookie, &err);
    auto* geo = x11::reply_within<xcb_get_geometry_reply_t>(c_, geo_cookie);
    gone_ = err && err->error_code == XCB_WINDOW;
    std::free(err);
    shown_ = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    width_ = geo ? geo->width : 0;
    height_ = geo ? geo->height : 0;
    std::free(attrs);
    std::free(geo);
  }
  ~X11WindowFrames() override {
    drop_pixmap();
    for (auto& b : pool_) release(b);
    if (composite_) xcb_composite_unredirect_window(c_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_disconnect(c_);
  }

  std::expected<BgraView, GrabFailure> grab() override {
    take_events();
    if (gone_ || xcb_connection_has_error(c_)) return std::unexpected(GrabFailure::Closed);
    if (!shown_) return std::unexpected(GrabFailure::NotShown);
    const std::uint32_t w = width_, h = height_;
    if (w == 0 || h == 0) return std::unexpected(GrabFailure::NotShown);
    xcb_drawable_t source = window_;
    if (composite_) {
      if (pixmap_ == XCB_NONE) {
        pixmap_ = xcb_generate_id(c_);
        if (!x11::request_taken(c_, xcb_composite_name_window_pixmap_checked(c_, window_, pixmap_))) {
          pixmap_ = XCB_NONE;
          return std::unexpected(refused(GrabFailure::NoCopy));
        }
      }
      source = pixmap_;
    }
    auto& buf = pool_[next_];
    std::size_t need = std::size_t{w} * h * 4;
    if (buf.size < need && !allocate(buf, need)) return std::unexpected(GrabFailure::SharedMemory);
    auto cookie = xcb_shm_get_image(c_, source, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, buf.seg, 0);
    auto answer = x11::wait_answer(c_, cookie.sequence);
    auto* reply = static_cast<xcb_shm_get_image_reply_t*>(answer.reply);
    if (!reply) {
      auto* err = answer.error;
      bool window_error = err && (err->error_code == XCB_WINDOW || err->error_code == XCB_DRAWABLE);
      std::free(err);
      if (!answer.answered && !xcb_connection_has_error(c_)) return std::unexpected(GrabFailure::NoAnswer);
      drop_pixmap();
      return std::unexpected(window_error ? GrabFailure::Closed : refused(GrabFailure::ReadRefused));
    }
    bool depth_ok = reply->depth == 24 || reply->depth == 32;
    std::free(reply);
    if (!depth_ok) return std::unexpected(GrabFailure::Depth);
    next_ = (next_ + 1) % kPoolSize;
    return BgraView{buf.data, w, h, w * 4};
  }

 private:
  // What a request the display refused means, by the window's state asked now: a window gone
  // is closed and one no longer viewable not shown (its events may not have come yet); a shown
  // window's refusal is `failure`, never taken for a hidden window, and no answer is no answer.
  GrabFailure refused(GrabFailure failure) {
    auto answer = x11::wait_answer(c_, xcb_get_window_attributes(c_, window_).sequence);
    auto* err = answer.error;
    auto* attrs = static_cast<xcb_get_window_attributes_reply_t*>(answer.reply);
    if (!answer.answered && !xcb_connection_has_error(c_)) return GrabFailure::NoAnswer;
    const bool gone = (err && err->error_code == XCB_WINDOW) || xcb_connection_has_error(c_);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(err);
    std::free(attrs);
    if (gone) {
      gone_ = true;
      return GrabFailure::Closed;
    }
    if (!viewable) {
      shown_ = false;
      return GrabFailure::NotShown;
    }
    return failure;
  }

  // Applies the window's structure events that came in since the last grab, without waiting. A
  // remapped or resized window gets a new Composite pixmap, so the old name is let go.
  void take_events() {
    while (auto* e = xcb_poll_for_event(c_)) {
      switch (e->response_type & ~0x80) {
        case XCB_MAP_NOTIFY:
          if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window_) {
            shown_ = true;
            drop_pixmap();
          }
          break;
        case XCB_UNMAP_NOTIFY:
          if (reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window == window_) {
            shown_ = false;
            drop_pixmap();
          }
          break;
        case XCB_CONFIGURE_NOTIFY: {
          auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
          if (c->window == window_ && (c->width != width_ || c->height != height_)) {
            width_ = c->width;
            height_ = c->height;
            drop_pixmap();
          }
          break;
        }
        case XCB_DESTROY_NOTIFY:
          if (reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window == window_) gone_ = true;
          break;
        default:
          break;
      }
      std::free(e);
    }
  }

  bool allocate(ShmBuffer& b, std::size_t size) {
    release(b);
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* mem = shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    b.seg = xcb_generate_id(c_);
    const bool attached = x11::request_taken(c_, xcb_shm_attach_checked(c_, b.seg, id, 0));
    shmctl(id, IPC_RMID, nullptr);  // freed once both sides let go
    if (!attached) {
      shmdt(mem);
      b = {};
      return false;
    }
    b.data = static_cast<std::uint8_t*>(mem);
    b.size = size;
    return true;
  }
  void release(ShmBuffer& b) {
    if (!b.data) return;
    xcb_shm_detach(c_, b.seg);
    xcb_flush(c_);
    shmdt(b.data);
    b = {};
  }
  void drop_pixmap() {
    if (pixmap_ == XCB_NONE) return;
    xcb_free_pixmap(c_, pixmap_);
    pixmap_ = XCB_NONE;
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  bool composite_;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  std::uint32_t width_ = 0, height_ = 0;
  bool shown_ = false;  // mapped and viewable
  bool gone_ = false;   // destroyed
  std::array<ShmBuffer, kPoolSize> pool_{};
  int next_ = 0;
};

bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
  auto* data = xcb_get_extension_data(c, ext);
  return data && data->present;
}

}  // namespace

std::expected<std::unique_ptr<WindowFrames>, std::string> open_window_frames(const std::string& display,
                                                                              WindowId window) {
  auto* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::unexpected("cannot open display " + display);
  }
  if (!has_extension(c, &xcb_shm_id)) {
    xcb_disconnect(c);
    return std::unexpected(std::string("the display has no MIT-SHM"));
  }
  bool composite = false;
  if (has_extension(c, &xcb_composite_id)) {
    auto* v = x11::reply_within<xcb_composite_query_version_reply_t>(c, xcb_composite_query_version(c, 0, 2));
    composite = v && (v->major_version > 0 || v->minor_version >= 2);
    std::free(v);
  }
  return std::make_unique<X11WindowFrames>(c, static_cast<xcb_window_t>(window), composite);
}

}  // namespace tvl::platform
