#pragma once

// Whether the web views draw with GPU compositing, decided once for the display.

#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace sorvel::shell {

// How the web views draw. On a software OpenGL (llvmpipe and the like: virtual machines, remote X, Xvfb) WebKit's
// GPU compositing copies the whole window through the software rasteriser on every frame; drawing without it
// repaints only what changed and is several times faster there. On a real GPU nothing changes.
struct WebRendering {
    bool accelerated = true;
    std::string reason;  // one line for the log
};

// Whether an OpenGL renderer string (GL_RENDERER) names a software rasteriser.
bool is_software_gl_renderer(std::string_view renderer);

// The first of WebKit's own rendering variables set in the environment, if any: the user's choice then stands.
std::optional<std::string> user_rendering_variable();

WebRendering choose_web_rendering(const std::optional<std::string>& gl_renderer,
                                  const std::optional<std::string>& user_variable);

// GL_RENDERER of the display's EGL, from a context made current without a surface; nullopt when unavailable. The
// EGL display stays initialised: WebKit takes the same one for its first web view.
std::optional<std::string> display_gl_renderer(GdkDisplay* display);

}  // namespace sorvel::shell
