// A stand-in for the game window: an X11 window titled "League of Legends (TM) Client" (or the
// title given) that repaints 60 times a second (or at the rate given) and shows its frame
// counter. SIGUSR1 minimises it (unmaps it and marks it hidden), SIGUSR2 restores it, SIGTERM
// ends it.
// Usage: tvl_test_window [--title TEXT] [--size WxH] [--at XxY (its top-left corner on the screen)]
//                        [--ground RRGGBB (a fixed ground colour)] [--rate FRAMES_PER_SECOND].
// Prints "window <id>" once it is shown; its _NET_WM_PID names its process.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

// The signal handlers only set these flags and the frame loop acts on them, because xcb calls must
// not run inside a handler. Two equal signals within one frame count as one.
volatile sig_atomic_t g_minimise = 0, g_restore = 0, g_quit = 0;

constexpr int kDefaultRate = 60;
constexpr int kDigitW = 24, kDigitH = 40, kStroke = 5, kMargin = 16;

// Segments a..g of a seven-segment digit.
constexpr std::array<std::uint8_t, 10> kSegments = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// Waits for the server's reply, creating the atom if it does not exist yet. The caller owns the
// reply, and free accepts the null of a failed one, which gives XCB_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}

void fill(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, std::uint32_t colour, int x, int y, int width,
          int height) {
  // The graphics context is shared by all drawing, so each fill sets its own colour first.
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
  xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
}

void digit(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int d, int x, int y) {
  // `d` must be 0 to 9, as the lookup is unchecked. Bit i of the mask lights bars[i]: 1 has mask
  // 0x06, bits 1 and 2, which are the two bars on the right.
  auto s = kSegments[d];
  const int half = kDigitH / 2;
  struct Bar {
    int x, y, w, h;
  };
  // The order must match the bits: top, upper right, lower right, bottom, lower left, upper left,
  // middle. The middle bar starts at 20 - 2 = 18, which centres its stroke on the half height.
  const std::array<Bar, 7> bars = {Bar{0, 0, kDigitW, kStroke},          Bar{kDigitW - kStroke, 0, kStroke, half},
                                   Bar{kDigitW - kStroke, half, kStroke, half}, Bar{0, kDigitH - kStroke, kDigitW, kStroke},
                                   Bar{0, half, kStroke, half},           Bar{0, 0, kStroke, half},
                                   Bar{0, half - kStroke / 2, kDigitW, kStroke}};
  for (int i = 0; i < 7; ++i)
    if (s & (1 << i)) fill(c, w, gc, 0xffffff, x + bars[i].x, y + bars[i].y, bars[i].w, bars[i].h);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "League of Legends (TM) Client";
  int width = 1280, height = 720;
  int left = 0, top = 0;
  std::optional<std::uint32_t> ground;
  int rate = kDefaultRate;
  // Stops before the last argument, so an option without a value is ignored and argv[++i] stays in
  // range. Unknown words are skipped.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--title") title = argv[++i];
    else if (a == "--size") std::sscanf(argv[++i], "%dx%d", &width, &height);
    else if (a == "--at") std::sscanf(argv[++i], "%dx%d", &left, &top);
    else if (a == "--ground") ground = static_cast<std::uint32_t>(std::stoul(argv[++i], nullptr, 16));
    else if (a == "--rate") rate = std::max(1, std::atoi(argv[++i]));
  }
  // The rate is at least 1 here, so the division is defined. 60 gives 16666 microseconds.
  const auto frame_period = std::chrono::microseconds(1'000'000 / rate);
  signal(SIGUSR1, [](int) { g_minimise = 1; });
  signal(SIGUSR2, [](int) { g_restore = 1; });
  signal(SIGTERM, [](int) { g_quit = 1; });

  auto* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  // The values must stand in the order of their mask bits: background pixel, then event mask.
  std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(left),
                    static_cast<std::int16_t>(top), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // The title is set twice, as the older WM_NAME and the UTF-8 _NET_WM_NAME, so readers of either
  // find it.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, title.size(),
                      title.data());
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  auto net_state = atom(c, "_NET_WM_STATE"), hidden = atom(c, "_NET_WM_STATE_HIDDEN");
  auto active = atom(c, "_NET_ACTIVE_WINDOW");
  xcb_map_window(c, w);
  // Names this window as the active one on the root, which a window manager normally does, so it
  // also holds where none runs.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, active, XCB_ATOM_WINDOW, 32, 1, &w);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  // xcb buffers its requests, so they are sent before the id is printed and a reader acts on it.
  xcb_flush(c);
  std::printf("window %u\n", w);
  // Output to a pipe is buffered, so without this a waiting test would not see the line.
  std::fflush(stdout);

  auto next = std::chrono::steady_clock::now();
  for (std::uint64_t frame = 0; !g_quit && !xcb_connection_has_error(c); ++frame) {
    if (g_minimise) {
      g_minimise = 0;
      xcb_unmap_window(c, w);
      // Replaces the whole state list with the hidden mark; restoring deletes the property again.
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_state, XCB_ATOM_ATOM, 32, 1, &hidden);
    }
    if (g_restore) {
      g_restore = 0;
      xcb_delete_property(c, w, net_state);
      xcb_map_window(c, w);
    }
    while (auto* e = xcb_poll_for_event(c)) std::free(e);
    // Red rises as green falls, repeating every 256 frames: frame 0 is 0x00ff40, frame 255 is
    // 0xff0040. A fixed ground replaces this.
    std::uint32_t shade = static_cast<std::uint32_t>(frame % 256);
    fill(c, w, gc, ground.value_or((shade << 16) | ((255 - shade) << 8) | 0x40), 0, 0, width, height);
    auto text = std::to_string(frame);
    // Digits are 24 + 10 = 34 pixels apart, so frame 123 draws at x 16, 50 and 84. The fill above
    // has already covered the previous number.
    for (std::size_t i = 0; i < text.size(); ++i)
      digit(c, w, gc, text[i] - '0', kMargin + static_cast<int>(i) * (kDigitW + kStroke * 2), kMargin);
    xcb_flush(c);
    // The deadline moves on from the last deadline, not from the current time, so drawing time
    // adds no drift. After a delay, frames follow without sleeping until the loop has caught up.
    next += frame_period;
    std::this_thread::sleep_until(next);
  }
  xcb_disconnect(c);
  return 0;
}
