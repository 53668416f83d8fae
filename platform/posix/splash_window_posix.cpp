// POSIX side of the splash: threads, and the splash window drawn through
// X11. libX11 is opened at run time, so the launcher has no link-time
// dependency on it: without the library or without an X server (DISPLAY)
// there is simply no splash window. Every X call happens on the splash
// thread; other threads leave requests in the window's record and wake the
// thread through a pipe.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/executable.h"
#include "platform/splash_window.h"
#include "platform/threads.h"

namespace nxo::platform {

namespace {

// The heap record that carries a procedure and its argument to a new detached thread; the thread
// takes it over once it has started.
struct DetachedStart {
  ThreadProcedure procedure;
  void* argument;
};

// The record is copied and freed before the procedure runs, so a procedure that never returns
// still leaves nothing allocated behind it.
void* DetachedTrampoline(void* raw) {
  DetachedStart start = *static_cast<DetachedStart*>(raw);
  delete static_cast<DetachedStart*>(raw);
  start.procedure(start.argument);
  return nullptr;
}

// The libX11 entry points the splash uses, looked up once.
struct X11Library {
  // True only when every one of the eighteen entry points below was found; OpenSplashWindow checks
  // it, so a partly bound table is never used.
  bool loaded = false;
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  Window (*CreateWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned,
                         Visual*, unsigned long, XSetWindowAttributes*) = nullptr;
  int (*DestroyWindow)(Display*, Window) = nullptr;
  int (*MapRaised)(Display*, Window) = nullptr;
  int (*StoreName)(Display*, Window, const char*) = nullptr;
  Atom (*InternAtom)(Display*, const char*, Bool) = nullptr;
  int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
  void (*SetWMNormalHints)(Display*, Window, XSizeHints*) = nullptr;
  XImage* (*CreateImage)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int) = nullptr;
  int (*PutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned) = nullptr;
  GC (*CreateGC)(Display*, Drawable, unsigned long, XGCValues*) = nullptr;
  int (*FreeGC)(Display*, GC) = nullptr;
  int (*Pending)(Display*) = nullptr;
  int (*NextEvent)(Display*, XEvent*) = nullptr;
  int (*Flush)(Display*) = nullptr;
  int (*SetInputFocus)(Display*, Window, int, Time) = nullptr;
  int (*Free)(void*) = nullptr;
};

// Casts the untyped dlsym result to the exact pointer type of |function|; false when the library
// lacks the symbol.
template <typename Function>
bool Bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Filled at most once, under x11_bound, so threads calling X11() at the same time all see a fully
// bound table; the library is never closed, so the pointers stay valid for the whole run.
X11Library x11;
pthread_once_t x11_bound = PTHREAD_ONCE_INIT;

void BindX11() {
  // RTLD_NOW resolves every symbol now, so a broken library fails here and not in the middle of
  // drawing; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return;
  // The && chain stops at the first missing symbol and leaves loaded false.
  x11.loaded = Bind(library, "XOpenDisplay", x11.OpenDisplay) &&
               Bind(library, "XCloseDisplay", x11.CloseDisplay) &&
               Bind(library, "XCreateWindow", x11.CreateWindow) &&
               Bind(library, "XDestroyWindow", x11.DestroyWindow) &&
               Bind(library, "XMapRaised", x11.MapRaised) &&
               Bind(library, "XStoreName", x11.StoreName) &&
               Bind(library, "XInternAtom", x11.InternAtom) &&
               Bind(library, "XChangeProperty", x11.ChangeProperty) &&
               Bind(library, "XSetWMNormalHints", x11.SetWMNormalHints) &&
               Bind(library, "XCreateImage", x11.CreateImage) &&
               Bind(library, "XPutImage", x11.PutImage) &&
               Bind(library, "XCreateGC", x11.CreateGC) &&
               Bind(library, "XFreeGC", x11.FreeGC) &&
               Bind(library, "XPending", x11.Pending) &&
               Bind(library, "XNextEvent", x11.NextEvent) &&
               Bind(library, "XFlush", x11.Flush) &&
               Bind(library, "XSetInputFocus", x11.SetInputFocus) &&
               Bind(library, "XFree", x11.Free);
}

// Every use of the table goes through here, so the first caller binds the library, whichever
// thread it runs on.
const X11Library& X11() {
  ::pthread_once(&x11_bound, BindX11);
  return x11;
}

// width times height 32-bit pixels, row after row, copied from the caller's buffer.
struct Picture {
  int width;
  int height;
  std::vector<std::uint32_t> pixels;
};

using Clock = std::chrono::steady_clock;

// The fields above lock are touched only by the splash thread; those after it are written by other
// threads and read under lock.
struct X11Splash {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage* image = nullptr;
  // Both ends are non-blocking: wake[1] is written by Wake, and wake[0] is drained by TakeRequests
  // and watched by RunSplashWindow.
  int wake[2] = {-1, -1};
  // Set once the window is destroyed; it keeps Close from destroying it twice and ends the event
  // loops.
  bool closed = false;
  bool painted = false;
  bool timer_running = false;
  Clock::time_point timer_due;

  // Requests from other threads, taken over by the splash thread.
  Mutex lock;
  bool close_requested = false;
  bool timer_requested = false;
  // A negative delay asks for the timer to be stopped rather than started.
  int timer_delay = -1;
};

// Any thread may call this; a single byte is enough, because the reader drains the whole pipe at
// each wake-up.
void Wake(X11Splash& splash) {
  const char byte = 1;
  if (::write(splash.wake[1], &byte, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
}

// Always draws the whole image at 0,0; painted lets the first-paint loop in OpenSplashWindow stop
// waiting.
void Paint(X11Splash& splash) {
  const X11Library& x = X11();
  x.PutImage(splash.display, splash.window, splash.gc, splash.image, 0, 0, 0, 0,
             static_cast<unsigned>(splash.image->width), static_cast<unsigned>(splash.image->height));
  x.Flush(splash.display);
  splash.painted = true;
}

// Only the window goes here; the display, GC and image stay until ReleaseSplashWindow.
void Close(X11Splash& splash) {
  if (splash.closed) return;
  X11().DestroyWindow(splash.display, splash.window);
  X11().Flush(splash.display);
  splash.closed = true;
}

// Interns each value as an atom and replaces |property| with that list, in 32-bit format, as the
// window-manager atom lists expect.
void SetAtomProperty(Display* display, Window window, const char* property,
                     const std::vector<const char*>& values) {
  const X11Library& x = X11();
  std::vector<Atom> atoms;
  for (const char* value : values) atoms.push_back(x.InternAtom(display, value, False));
  x.ChangeProperty(display, window, x.InternAtom(display, property, False), XA_ATOM, 32,
                   PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                   static_cast<int>(atoms.size()));
}

// Window-manager hints: an untitled splash is an override-redirect splash
// window that no taskbar lists; a titled one is an ordinary, undecorated
// window with that title, which the taskbar lists.
void DescribeToWindowManager(Display* display, Window window, const std::string& title, int x,
                             int y, int width, int height) {
  const X11Library& xlib = X11();
  // Equal minimum and maximum sizes ask the window manager not to let the window be resized.
  XSizeHints hints = {};
  hints.flags = USPosition | PPosition | PMinSize | PMaxSize;
  hints.x = x;
  hints.y = y;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  xlib.SetWMNormalHints(display, window, &hints);
  // _MOTIF_WM_HINTS: flags = decorations, decorations = none.
  const long motif[5] = {2, 0, 0, 0, 0};
  Atom motif_atom = xlib.InternAtom(display, "_MOTIF_WM_HINTS", False);
  xlib.ChangeProperty(display, window, motif_atom, motif_atom, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(motif), 5);
  if (title.empty()) {
    SetAtomProperty(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_SPLASH"});
    SetAtomProperty(display, window, "_NET_WM_STATE",
                    {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    return;
  }
  SetAtomProperty(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
  xlib.StoreName(display, window, title.c_str());
  xlib.ChangeProperty(display, window, xlib.InternAtom(display, "_NET_WM_NAME", False),
                      xlib.InternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
}

// Needs a default depth of at least 24, so that each 32-bit pixel maps onto a pixel of the visual;
// on a shallower screen there is no image and so no splash.
XImage* MakeImage(Display* display, const Picture& picture) {
  const int screen = DefaultScreen(display);
  if (DefaultDepth(display, screen) < 24) return nullptr;
  const std::size_t bytes = picture.pixels.size() * 4;
  // The image frees its data with free() when it is destroyed.
  char* data = static_cast<char*>(std::malloc(bytes > 0 ? bytes : 1));
  if (data == nullptr) return nullptr;
  std::memcpy(data, picture.pixels.data(), bytes);
  XImage* image = X11().CreateImage(display, DefaultVisual(display, screen),
                                    static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                    0, data, static_cast<unsigned>(picture.width),
                                    static_cast<unsigned>(picture.height), 32, 0);
  // The image did not take |data|, so it is freed here; once it has, XDestroyImage frees it.
  if (image == nullptr) std::free(data);
  return image;
}

// The pipe is drained before the flags are read under the lock: a request made after the drain
// leaves a fresh byte and is taken on the next wake-up, while draining after reading could swallow
// the byte of a request that would then wait unseen.
void TakeRequests(X11Splash& splash) {
  char drain[64];
  while (::read(splash.wake[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard<Mutex> guard(splash.lock);
  if (splash.timer_requested) {
    splash.timer_requested = false;
    // For example, a delay of 1500 sets the deadline 1500 ms from now, and a delay of -1 stops the
    // timer.
    splash.timer_running = splash.timer_delay >= 0;
    if (splash.timer_running) splash.timer_due = Clock::now() + std::chrono::milliseconds(splash.timer_delay);
  }
  // close_requested is never cleared; Close ignores a second call, so taking it again does
  // nothing.
  if (splash.close_requested) Close(splash);
}

// Only events already queued (Pending) are handled, so this never blocks; the waiting happens in
// the callers' poll on the connection.
void HandleEvents(X11Splash& splash) {
  const X11Library& x = X11();
  while (!splash.closed && x.Pending(splash.display) > 0) {
    XEvent event;
    x.NextEvent(splash.display, &event);
    // count 0 marks the last Expose of a series, so a series causes one repaint of the whole
    // image.
    if (event.type == Expose && event.xexpose.count == 0) {
      Paint(splash);
    } else if (event.type == MapNotify) {
      // The new splash takes the keyboard, as a newly shown window does, so
      // that a key press can close it.
      x.SetInputFocus(splash.display, splash.window, RevertToParent, CurrentTime);
    } else if (event.type == KeyPress) {
      // Any key closes the splash; the window has focus after its MapNotify.
      Close(splash);
    }
    // Mouse clicks neither close nor move the splash.
  }
}

}  // namespace

bool StartDetachedThread(ThreadProcedure procedure, void* argument) {
  DetachedStart* start = new DetachedStart{procedure, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The trampoline frees the record once the thread has started.
  const bool started = pthread_create(&thread, &attributes, DetachedTrampoline, start) == 0;
  pthread_attr_destroy(&attributes);
  // The thread never started, so the record still belongs to this call.
  if (!started) delete start;
  return started;
}

void LowerThreadPriority() {
  // Threads of the ordinary policy have one static priority; a higher nice
  // value of the calling thread is the lowest priority there is.
  if (::nice(19) == -1) {
    // Not allowed to change: the thread keeps its priority.
  }
}

// Lets another runnable thread go first; the calling thread stays runnable.
void YieldToOtherThreads() { ::sched_yield(); }

// No data resources are built into the program on this platform: the lookup always fails.
bool FindDataResource(unsigned, const unsigned char*&, std::size_t&) { return false; }

// Always null here: pictures on this platform come only from MakeSplashPicture.
SplashPicture LoadBitmapResource(unsigned) { return nullptr; }

// |pixels| must hold width times height values; a 400 by 300 picture copies 120000 of them. A zero
// or negative size gives no picture.
SplashPicture MakeSplashPicture(int width, int height, const std::uint32_t* pixels) {
  if (width <= 0 || height <= 0) return nullptr;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return new Picture{width, height, std::vector<std::uint32_t>(pixels, pixels + count)};
}

// delete does nothing on null, so a null picture may be passed.
void FreeSplashPicture(SplashPicture picture) { delete static_cast<Picture*>(picture); }

// Returns null when the library is not fully bound, there is no picture, no display, no image, no
// pipe or no window; otherwise the caller must give the record to ReleaseSplashWindow. The pixels
// are copied into the image, so the picture may be freed once this returns.
SplashWindowRef OpenSplashWindow(SplashPicture raw_picture, const std::string& title) {
  const X11Library& x = X11();
  const Picture* picture = static_cast<const Picture*>(raw_picture);
  if (!x.loaded || picture == nullptr) return nullptr;
  // A null display name makes Xlib use the DISPLAY variable.
  Display* display = x.OpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  X11Splash* splash = new X11Splash;
  splash->display = display;
  splash->image = MakeImage(display, *picture);
  if (splash->image == nullptr || ::pipe2(splash->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    // ReleaseSplashWindow copes with the partly built record: it skips the window, GC and image
    // that were never made.
    ReleaseSplashWindow(splash);
    return nullptr;
  }
  const int screen = DefaultScreen(display);
  // Signed division: a picture larger than the screen is still centred, at
  // negative coordinates.
  const int left = (DisplayWidth(display, screen) - picture->width) / 2;
  const int top = (DisplayHeight(display, screen) - picture->height) / 2;
  XSetWindowAttributes attributes = {};
  // An override-redirect window is placed and stacked without the window manager; a titled splash
  // is left to the window manager.
  attributes.override_redirect = title.empty() ? True : False;
  // Button presses are selected only so that they reach HandleEvents, which ignores them.
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask;
  attributes.background_pixel = 0;
  splash->window = x.CreateWindow(display, RootWindow(display, screen), left, top,
                                  static_cast<unsigned>(picture->width),
                                  static_cast<unsigned>(picture->height), 0, CopyFromParent,
                                  InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  if (splash->window == 0) {
    ReleaseSplashWindow(splash);
    return nullptr;
  }
  DescribeToWindowManager(display, splash->window, title, left, top, picture->width,
                          picture->height);
  splash->gc = x.CreateGC(display, splash->window, 0, nullptr);
  x.MapRaised(display, splash->window);
  x.Flush(display);
  // The first paint happens here, as a shown window paints at once, so the
  // picture is on the screen before the thread's priority drops.
  const auto give_up = Clock::now() + std::chrono::seconds(2);
  // Waits at most two seconds for the first Expose, polling the connection in 50 ms steps; a
  // splash still unpainted by then is returned all the same.
  while (!splash->painted && !splash->closed && Clock::now() < give_up) {
    HandleEvents(*splash);
    if (splash->painted || splash->closed) break;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, 50);
  }
  return splash;
}

// Runs on the splash thread until the window closes, the timer runs out or the server hangs up; it
// does not release the record.
void RunSplashWindow(SplashWindowRef raw) {
  X11Splash& splash = *static_cast<X11Splash*>(raw);
  const int connection = ConnectionNumber(splash.display);
  while (!splash.closed) {
    HandleEvents(splash);
    if (splash.closed) break;
    int wait = -1;
    if (splash.timer_running) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(splash.timer_due - Clock::now());
      if (left.count() <= 0) {
        Close(splash);
        break;
      }
      // The millisecond count is cut down from the true time left, so one more millisecond makes
      // the next pass find the deadline passed instead of waking just before it: 5.7 ms left gives
      // 5, and a 6 ms wait.
      wait = static_cast<int>(left.count()) + 1;
    }
    pollfd watched[2] = {{connection, POLLIN, 0}, {splash.wake[0], POLLIN, 0}};
    // An interrupted poll simply goes round again.
    if (::poll(watched, 2, wait) < 0) continue;
    if (watched[1].revents != 0) TakeRequests(splash);
    // The loop ends here with closed still false; ReleaseSplashWindow must still be called.
    if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) break;  // the server went away
  }
}

// The window and GC are released before the display they belong to is closed, then the two pipe
// ends.
void ReleaseSplashWindow(SplashWindowRef raw) {
  X11Splash* splash = static_cast<X11Splash*>(raw);
  if (splash == nullptr) return;
  const X11Library& x = X11();
  if (splash->window != 0 && !splash->closed) Close(*splash);
  if (splash->gc != nullptr) x.FreeGC(splash->display, splash->gc);
  // XDestroyImage is an Xutil.h macro that calls the image's own destroy function, so it needs no
  // entry in the bound table; it also frees the pixel data.
  if (splash->image != nullptr) XDestroyImage(splash->image);
  if (splash->display != nullptr) x.CloseDisplay(splash->display);
  for (int end : splash->wake)
    if (end >= 0) ::close(end);
  delete splash;
}

// Always null on this platform.
void* SplashWindowSystemHandle(SplashWindowRef) {
  // Message boxes have no owner window here: they go to standard error.
  return nullptr;
}

// Safe to call from any thread: the splash thread applies it at its next wake-up. A later call
// made before then replaces the earlier one, and a negative value stops the timer.
void ForwardSplashTimer(SplashWindowRef raw, int milliseconds) {
  X11Splash& splash = *static_cast<X11Splash*>(raw);
  std::lock_guard<Mutex> guard(splash.lock);
  splash.timer_requested = true;
  splash.timer_delay = milliseconds;
  Wake(splash);
}

// Any thread may ask; the window is destroyed by the splash thread when it takes the request, and
// the record must still be released afterwards.
void PostSplashClose(SplashWindowRef raw) {
  X11Splash& splash = *static_cast<X11Splash*>(raw);
  std::lock_guard<Mutex> guard(splash.lock);
  splash.close_requested = true;
  Wake(splash);
}

}  // namespace nxo::platform
