#include "devices/frame_renderer.hpp"

#include "core/address.hpp"
#include "core/base64.hpp"

#include <cairo.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace vellumcord {

namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb rgb(uint32_t hex)
{
    return { ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0 };
}

struct Palette {
    Rgb background, surface, ink, muted, outline, primary, onPrimary, chrome, chromeInk;
};

Palette paletteFor(const DeviceInfo& device)
{
    if (device.platform == "web")
        return { rgb(0xf6f8fa), rgb(0xffffff), rgb(0x1b1f24), rgb(0x57606a), rgb(0xd0d7de), rgb(0x1f6feb), rgb(0xffffff), rgb(0x202327),
            rgb(0xc9d1d9) };
    if (device.platform == "ios")
        return { rgb(0x000000), rgb(0x1c1c1e), rgb(0xf2f2f7), rgb(0x8e8e93), rgb(0x38383a), rgb(0x0a84ff), rgb(0xffffff), rgb(0x000000),
            rgb(0xffffff) };
    return { rgb(0x10151c), rgb(0x19212b), rgb(0xe6edf3), rgb(0x8b949e), rgb(0x2b3440), rgb(0x1fb97a), rgb(0x0b1016), rgb(0x0b1016),
        rgb(0xe6edf3) };
}

void setColor(cairo_t* cr, Rgb color, double alpha = 1)
{
    cairo_set_source_rgba(cr, color.r, color.g, color.b, alpha);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({ r, w / 2, h / 2 });
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

enum class Face { Sans, SansBold, Mono };

void setFont(cairo_t* cr, Face face, double size)
{
    cairo_select_font_face(cr, face == Face::Mono ? "DejaVu Sans Mono" : "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
        face == Face::SansBold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Draws text with its left edge at x and vertically centred on cy.
void textAt(cairo_t* cr, const std::string& text, double x, double cy)
{
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_move_to(cr, x, cy + (font.ascent - font.descent) / 2);
    cairo_show_text(cr, text.c_str());
}

void textCentered(cairo_t* cr, const std::string& text, double cx, double cy)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    textAt(cr, text, cx - extents.x_advance / 2, cy);
}

void drawWebChrome(cairo_t* cr, const FrameScene& scene, const Palette& p)
{
    double w = scene.device.viewport.width;
    setColor(cr, p.chrome);
    cairo_rectangle(cr, 0, 0, w, 76);
    cairo_fill(cr);
    // One tab with the page's host.
    setColor(cr, rgb(0x2d3136));
    roundedRect(cr, 10, 6, 240, 30, 8);
    cairo_fill(cr);
    setColor(cr, p.chromeInk);
    setFont(cr, Face::Sans, 12);
    textAt(cr, hostOf(scene.url), 24, 21);
    // Back, forward, reload.
    for (int i = 0; i < 3; ++i) {
        cairo_arc(cr, 24 + i * 28, 56, 8, 0, 2 * M_PI);
        setColor(cr, p.chromeInk, 0.5);
        cairo_stroke(cr);
    }
    setColor(cr, rgb(0x2d3136));
    roundedRect(cr, 110, 42, w - 220, 28, 14);
    cairo_fill(cr);
    setColor(cr, p.chromeInk);
    setFont(cr, Face::Sans, 13);
    textAt(cr, scene.url, 128, 56);
}

void drawPhoneChrome(cairo_t* cr, const FrameScene& scene, const Palette& p)
{
    double w = scene.device.viewport.width;
    double h = scene.device.viewport.height;
    double top = chromeHeight(scene.device);
    bool ios = scene.device.platform == "ios";
    setColor(cr, p.chrome);
    cairo_rectangle(cr, 0, 0, w, top);
    cairo_fill(cr);
    setColor(cr, p.chromeInk);
    setFont(cr, Face::SansBold, ios ? 16 : 13);
    textAt(cr, scene.clock, ios ? 36 : 16, top / 2);
    // Battery.
    double bx = w - (ios ? 56 : 40);
    roundedRect(cr, bx, top / 2 - 6, 24, 12, 3);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    cairo_rectangle(cr, bx + 2, top / 2 - 4, 16, 8);
    cairo_fill(cr);
    if (ios) {
        setColor(cr, rgb(0x000000));
        roundedRect(cr, w / 2 - 62, 11, 124, 36, 18); // the island
        cairo_fill(cr);
        setColor(cr, p.ink, 0.8);
        roundedRect(cr, w / 2 - 67, h - 13, 134, 5, 2.5); // home indicator
        cairo_fill(cr);
    } else {
        setColor(cr, p.chrome);
        cairo_rectangle(cr, 0, h - 48, w, 48);
        cairo_fill(cr);
        setColor(cr, p.chromeInk, 0.8);
        roundedRect(cr, w / 2 - 54, h - 26, 108, 4, 2); // gesture bar
        cairo_fill(cr);
    }
}

void drawElement(cairo_t* cr, const FrameScene& scene, const Element& e, const Palette& p)
{
    bool web = scene.device.platform == "web";
    if (e.role == "heading") {
        setColor(cr, p.ink);
        setFont(cr, Face::SansBold, web ? 40 : 28);
        textAt(cr, e.label, e.x, e.y + e.height / 2);
    } else if (e.role == "text") {
        setColor(cr, p.muted);
        setFont(cr, Face::Sans, 16);
        textAt(cr, e.label, e.x, e.y + e.height / 2);
    } else if (e.role == "link") {
        setColor(cr, e.id == "brand" ? p.ink : p.primary);
        setFont(cr, e.id == "brand" ? Face::SansBold : Face::Sans, e.id == "brand" ? 18 : 15);
        textAt(cr, e.label, e.x, e.y + e.height / 2);
    } else if (e.role == "button") {
        setColor(cr, p.primary);
        roundedRect(cr, e.x, e.y, e.width, e.height, 10);
        cairo_fill(cr);
        setColor(cr, p.onPrimary);
        setFont(cr, Face::SansBold, 16);
        textCentered(cr, e.label, e.x + e.width / 2, e.y + e.height / 2);
    } else if (e.role == "textfield") {
        setColor(cr, p.surface);
        roundedRect(cr, e.x, e.y, e.width, e.height, 8);
        cairo_fill_preserve(cr);
        setColor(cr, e.id == scene.focused ? p.primary : p.outline);
        cairo_set_line_width(cr, e.id == scene.focused ? 2 : 1);
        cairo_stroke(cr);
        setFont(cr, Face::Sans, 16);
        if (e.value.empty()) {
            setColor(cr, p.muted);
            textAt(cr, e.label, e.x + 14, e.y + e.height / 2);
        } else {
            setColor(cr, p.ink);
            textAt(cr, e.value, e.x + 14, e.y + e.height / 2);
        }
    } else if (e.role == "listitem") {
        if (web) {
            setColor(cr, p.surface);
            roundedRect(cr, e.x, e.y, e.width, e.height, 12);
            cairo_fill_preserve(cr);
            setColor(cr, p.outline);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            setColor(cr, p.ink);
            setFont(cr, Face::SansBold, 18);
            textAt(cr, e.label, e.x + 20, e.y + 32);
            setColor(cr, p.muted, 0.35);
            for (int line = 0; line < 3; ++line) {
                roundedRect(cr, e.x + 20, e.y + 64 + line * 22, e.width - 40 - line * 50, 10, 5);
                cairo_fill(cr);
            }
        } else {
            setColor(cr, p.outline);
            cairo_rectangle(cr, e.x + 16, e.y + e.height - 1, e.width - 16, 1);
            cairo_fill(cr);
            setColor(cr, p.ink);
            setFont(cr, Face::Sans, 17);
            textAt(cr, e.label, e.x + 20, e.y + e.height / 2);
            setColor(cr, p.muted);
            textAt(cr, "›", e.x + e.width - 28, e.y + e.height / 2);
        }
    }
    if (e.id == scene.pressed) {
        // The element the agent touched last wears a green ring.
        setColor(cr, rgb(0x1fb97a));
        cairo_set_line_width(cr, 3);
        roundedRect(cr, e.x - 4, e.y - 4, e.width + 8, e.height + 8, 12);
        cairo_stroke(cr);
    }
}

void drawStatusLine(cairo_t* cr, const FrameScene& scene)
{
    double w = scene.device.viewport.width;
    double h = scene.device.viewport.height;
    double bottom = scene.device.platform == "android" ? h - 48 : (scene.device.platform == "ios" ? h - 24 : h);
    setColor(cr, rgb(0x0b1016), 0.82);
    cairo_rectangle(cr, 0, bottom - 26, w, 26);
    cairo_fill(cr);
    setColor(cr, rgb(0x1fb97a));
    setFont(cr, Face::Mono, scene.device.platform == "web" ? 13 : 10);
    textAt(cr, scene.statusLine, 10, bottom - 13);
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

tjhandle compressor()
{
    // One compressor per thread: turbojpeg handles are not shared between threads.
    struct Handle {
        tjhandle handle = tjInitCompress();
        ~Handle()
        {
            if (handle)
                tjDestroy(handle);
        }
    };
    thread_local Handle handle;
    if (!handle.handle)
        throw std::runtime_error("cannot create a JPEG compressor");
    return handle.handle;
}

std::string wallClock(const char* format, std::chrono::system_clock::time_point now)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

} // namespace

FrameScene nextFrameScene(SimDevice& device)
{
    auto now = std::chrono::system_clock::now();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    ++device.framesRendered;
    FrameScene scene;
    scene.device = device.info;
    scene.url = device.url;
    scene.elements = screenElements(device);
    scene.focused = device.focused;
    scene.pressed = device.pressed;
    scene.clock = wallClock("%H:%M", now);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
    scene.statusLine = "frame #" + std::to_string(device.framesRendered) + " · " + wallClock("%H:%M:%S", now) + ms + " · "
        + (device.lastAction.empty() ? std::string("idle") : "last: " + device.lastAction);
    return scene;
}

RenderedFrame renderFrame(const FrameScene& scene, int quality)
{
    PixelSize size = pixelSize(scene.device);
    if (size.width <= 0 || size.height <= 0 || size.width > 8192 || size.height > 8192)
        throw std::invalid_argument("frame size out of range");
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot create a frame surface");
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    cairo_scale(
        cr, static_cast<double>(size.width) / scene.device.viewport.width, static_cast<double>(size.height) / scene.device.viewport.height);

    Palette palette = paletteFor(scene.device);
    setColor(cr, palette.background);
    cairo_paint(cr);
    for (const auto& element : scene.elements)
        drawElement(cr, scene, element, palette);
    // The browser or system bars sit above the page, which scrolls beneath them.
    if (scene.device.platform == "web")
        drawWebChrome(cr, scene, palette);
    else
        drawPhoneChrome(cr, scene, palette);
    drawStatusLine(cr, scene);

    cairo_surface_flush(surface.get());
    unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());

    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // CAIRO_FORMAT_RGB24 keeps each pixel as a native-endian 32-bit xRGB word: B, G, R, x in memory.
    if (tjCompress2(compressor(), pixels, size.width, stride, size.height, TJPF_BGRX, &jpeg, &jpegSize, TJSAMP_420, quality, TJFLAG_FASTDCT)
        != 0) {
        if (jpeg)
            tjFree(jpeg);
        throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor()));
    }
    RenderedFrame frame;
    frame.jpeg.assign(jpeg, jpeg + jpegSize);
    frame.width = size.width;
    frame.height = size.height;
    tjFree(jpeg);
    return frame;
}

EncodedImage toEncodedImage(const RenderedFrame& frame)
{
    return { "jpeg", base64Encode(frame.jpeg) };
}

} // namespace vellumcord
