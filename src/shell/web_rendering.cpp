/*
 * Decides whether web views get GPU compositing, and words the reason as a sentence. One function
 * reads the OpenGL renderer's name from the display through a short-lived context, another looks
 * for a WebKit rendering variable in the environment, and choose_web_rendering weighs the two
 * results passed to it. Compositing is turned off only for a recognised software renderer; a set
 * variable or an unknown renderer leaves it on.
 */
#include "shell/web_rendering.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace sorvel::shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could give.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

EGLDisplay egl_display_of(GdkDisplay* display) {
    // Client extensions are queried on EGL_NO_DISPLAY, before a display exists;
    // eglGetPlatformDisplayEXT may be called only when this one is present.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
    if (GDK_IS_X11_DISPLAY(display)) {
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
    }
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
    }
#endif
    return EGL_NO_DISPLAY;
}

}  // namespace

// Matches a substring in lower case, so "llvmpipe (LLVM, 256 bits)" counts as software through
// "llvmpipe". Names added to the table must be lower case, or they never match.
bool is_software_gl_renderer(std::string_view renderer) {
    static constexpr std::array<std::string_view, 6> software = {
        "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "microsoft basic render driver"};
    const std::string text = lower(renderer);
    return std::ranges::any_of(software, [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

std::optional<std::string> user_rendering_variable() {
    static constexpr std::array<const char*, 6> names = {
        "WEBKIT_DISABLE_COMPOSITING_MODE",   "WEBKIT_FORCE_COMPOSITING_MODE",     "WEBKIT_DISABLE_DMABUF_RENDERER",
        "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_DMABUF_RENDERER_DISABLE_GBM", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};
    for (const char* name : names) {
        // Presence alone counts: a variable set to "0" or to an empty value is reported too. The
        // first hit in table order is returned.
        if (std::getenv(name)) return std::string(name);
    }
    return std::nullopt;
}

WebRendering choose_web_rendering(const std::optional<std::string>& gl_renderer,
                                  const std::optional<std::string>& user_variable) {
    // Tested first so that the user's setting wins: with a variable set, even an "llvmpipe"
    // renderer gives true.
    if (user_variable) return {true, "Sorvel leaves the web view's rendering to WebKit: " + *user_variable + " is set."};
    if (!gl_renderer) return {true, "Sorvel leaves the web view's rendering to WebKit: the display's OpenGL renderer is unknown."};
    if (is_software_gl_renderer(*gl_renderer)) {
        return {false, "Sorvel draws its web views without GPU compositing: the display's OpenGL renderer \"" + *gl_renderer +
                           "\" is software."};
    }
    return {true, "Sorvel uses GPU compositing in its web views: the display's OpenGL renderer is \"" + *gl_renderer + "\"."};
}

std::optional<std::string> display_gl_renderer(GdkDisplay* display) {
    if (!display) return std::nullopt;
    EGLDisplay egl = egl_display_of(display);
    if (egl == EGL_NO_DISPLAY) return std::nullopt;
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(egl, &major, &minor)) return std::nullopt;
    std::optional<std::string> renderer;
    // The two extensions allow a context without an EGLConfig and make it current without a
    // surface, so no window is needed to ask for the name.
    if (epoxy_has_egl_extension(egl, "EGL_KHR_surfaceless_context") &&
        epoxy_has_egl_extension(egl, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                // Copied into the string while the context is still current; a null answer leaves
                // the result empty.
                if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
                // Released first, because EGL defers destroying a context that is still current.
                eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(egl, context);
        }
    }
    // Left initialised: WebKit asks for the same display of the same X connection next and finds it ready, where a
    // terminated one would be initialised a second time (the software rasteriser loaded again) before the first page.
    return renderer;
}

}  // namespace sorvel::shell
